// The state machine of RFC 793: what a segment does to a block in each state.

#include <span>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_arrival.h"

namespace vadarovozu {
namespace {

constexpr uint8_t kInheritedOptions = SOF_REUSEADDR | SOF_KEEPALIVE | SOF_LINGER;

/// Takes the MSS from a SYN that we accept. A malformed option ends the search.
void tcp_parse_options(tcp_pcb* pcb, const tcp_hdr& header) {
    auto options = std::span(reinterpret_cast<const uint8_t*>(&header), header.header_length()).subspan(sizeof header);
    while (options.size() >= 2 && options[0] != kTcpOptionEnd) {
        const size_t length = options[0] == kTcpOptionPadding ? 1 : options[1];
        if (length == 0 || length > options.size()) return;
        if (options[0] == kTcpOptionMss) {
            if (length != kTcpMssOptionLength) return;
            const auto mss = static_cast<uint16_t>(options[2] << 8 | options[3]);
            pcb->mss = mss == 0 || mss > kTcpMss ? kTcpMss : mss;
        }
        options = options.subspan(length);
    }
}

/// Learns from the peer's SYN where its stream starts and how much it takes at a time.
void take_syn(tcp_pcb* pcb, const TcpArrival& in) {
    pcb->rcv_nxt = pcb->rcv_right_edge = in.seqno() + 1;
    pcb->snd_wnd = in.header().window;
    pcb->snd_wl1 = in.seqno() - 1;  // So that the next segment's window counts as newer.
    pcb->snd_wl2 = pcb->lastack;
    tcp_parse_options(pcb, in.header());
    pcb->mss = tcp_eff_send_mss_netif(pcb->mss, tcp_route(pcb));
}

/// Two segments, or only one if the handshake has already met with a loss, which moved `cwnd` from its first value.
uint16_t initial_cwnd(const tcp_pcb* pcb) {
    return static_cast<uint16_t>(pcb->cwnd == 1 ? 2 * pcb->mss : pcb->mss);
}

void begin_passive_open(tcp_pcb* pcb, const tcp_pcb_listen& listener, const TcpArrival& in) {
    pcb->local_ip = in.ends.local_ip;
    pcb->local_port = in.ends.local_port;
    pcb->remote_ip = in.ends.remote_ip;
    pcb->remote_port = in.ends.remote_port;
    pcb->arg = listener.arg;
    pcb->accept = listener.accept;
    pcb->netif = listener.netif;
    pcb->sock_options = listener.sock_options & kInheritedOptions;
    take_syn(pcb, in);
    pcb->ssthresh = pcb->snd_wnd;
    tcp_set_state(pcb, SYN_RCVD);
    tcp_link(&tcp_active_pcbs, pcb);
}

void answer_syn(tcp_pcb_listen* listener, const TcpArrival& in) {
    // Making room for the new block calls the user, who may close the listener.
    const PcbWatch watch(listener);
    tcp_pcb* pcb = tcp_alloc(listener->prio);
    if (!pcb) return;
    if (!watch.pcb) return tcp_free(pcb);

    ++listener->pending_accepts;
    begin_passive_open(pcb, *listener, in);
    if (tcp_enqueue_flags(pcb, kTcpSyn | kTcpAck) != ERR_OK) return tcp_abandon(pcb, false);
    if (tcp_output(pcb) == ERR_OK) tcp_close(listener);
}

/// Whether the segment starts in the receive window or right behind it.
bool starts_in_window(const tcp_pcb* pcb, const TcpArrival& in) {
    return seq_among(in.seqno(), pcb->rcv_nxt, pcb->rcv_wnd + 1);
}

err_t handle_reset(tcp_pcb* pcb, TcpArrival& in) {
    in.was_reset = pcb->state == SYN_SENT ? in.ackno() == pcb->snd_nxt : starts_in_window(pcb, in);
    if (!in.was_reset) return ERR_OK;
    netstack_trace(kTraceFlow, "tcp: port %u was reset by its peer", pcb->local_port);
    pcb->clear(TF_ACK_DELAYED);
    return ERR_RST;
}

void tcp_receive_segment(tcp_pcb* pcb, TcpArrival& in) {
    if (in.has(kTcpAck)) tcp_receive_ack(pcb, in);
    tcp_receive_data(pcb, in);
}

void follow_peer_fin(tcp_pcb* pcb) {
    pcb->set(TF_ACK_DUE);
    switch (pcb->state) {
        case ESTABLISHED: return tcp_set_state(pcb, CLOSE_WAIT);
        case FIN_WAIT_1: return tcp_set_state(pcb, CLOSING);
        default: return tcp_enter_time_wait(pcb);
    }
}

void follow_ack_of_fin(tcp_pcb* pcb, TcpArrival& in) {
    if (pcb->state == FIN_WAIT_1) {
        tcp_set_state(pcb, FIN_WAIT_2);
    } else if (pcb->state == LAST_ACK && !pcb->has_undelivered_input()) {
        in.is_finished = true;
    } else if (pcb->state == LAST_ACK || pcb->state == CLOSING) {
        tcp_enter_time_wait(pcb);  // Where the user can still take what it has refused.
    }
}

void handle_synchronised(tcp_pcb* pcb, TcpArrival& in) {
    tcp_receive_segment(pcb, in);
    if (pcb->has(TF_FIN_QUEUED) && pcb->lastack == pcb->snd_buffered) follow_ack_of_fin(pcb, in);
    // Data for a user that has closed is about to abort the connection, which must not look like an orderly end.
    if (in.rx_data && pcb->has(TF_RXCLOSED)) in.got_fin = false;
    if (in.got_fin) follow_peer_fin(pcb);
}

void complete_active_open(tcp_pcb* pcb, const TcpArrival& in) {
    pcb->lastack = in.ackno();
    ++pcb->snd_buf;
    take_syn(pcb, in);
    pcb->ssthresh = tcp_initial_ssthresh(pcb);
    pcb->cwnd = initial_cwnd(pcb);
    tcp_release_acknowledged(pcb);
    pcb->rtime = pcb->unacked ? 0 : kTcpTimerStopped;
    if (pcb->unacked) pcb->retransmits = 0;
    pcb->set(TF_ACK_DUE);
    tcp_set_state(pcb, ESTABLISHED);
}

err_t handle_syn_sent(tcp_pcb* pcb, const TcpArrival& in) {
    if (!in.has(kTcpAck)) return ERR_OK;
    if (!in.has(kTcpSyn) || in.ackno() != pcb->lastack + 1) {
        tcp_reject(in);
        return ERR_OK;
    }
    complete_active_open(pcb, in);
    const PcbWatch watch(pcb);
    const bool aborted = pcb->connected && pcb->connected(pcb->arg, pcb, ERR_OK) == ERR_ABRT;
    return aborted || !watch.pcb ? ERR_ABRT : ERR_OK;
}

/// Offers the connection to the user. False if it is gone afterwards.
bool is_accepted(tcp_pcb* pcb) {
    const PcbWatch watch(pcb);
    const err_t result = pcb->accept ? pcb->accept(pcb->arg, pcb, ERR_OK) : ERR_VAL;
    if (watch.pcb && result != ERR_OK) tcp_abort(pcb);
    return watch.pcb != nullptr;
}

err_t complete_passive_open(tcp_pcb* pcb, TcpArrival& in) {
    tcp_set_state(pcb, ESTABLISHED);
    if (!is_accepted(pcb)) return ERR_ABRT;
    const uint16_t cwnd = initial_cwnd(pcb);
    handle_synchronised(pcb, in);
    pcb->cwnd = cwnd;
    return ERR_OK;
}

err_t handle_syn_rcvd(tcp_pcb* pcb, TcpArrival& in) {
    if (!in.has(kTcpAck)) {
        if (in.has(kTcpSyn) && in.seqno() == pcb->rcv_nxt - 1) tcp_rexmit(pcb);
    } else if (seq_among(in.ackno(), pcb->lastack + 1, pcb->snd_nxt - pcb->lastack)) {
        return complete_passive_open(pcb, in);
    } else {
        tcp_reject(in);
    }
    return ERR_OK;
}

}  // namespace

void tcp_listen_segment(tcp_pcb_listen* listener, const TcpArrival& in) {
    if (in.has(kTcpRst)) return;
    if (in.has(kTcpAck)) {
        tcp_reject(in);
    } else if (in.has(kTcpSyn) && listener->pending_accepts < listener->backlog) {
        answer_syn(listener, in);
    }
}

void tcp_time_wait_segment(tcp_pcb* pcb, const TcpArrival& in) {
    if (in.has(kTcpRst)) return;
    if (in.has(kTcpSyn) && starts_in_window(pcb, in)) return tcp_reject(in);
    if (in.has(kTcpFin) && !in.has(kTcpSyn)) pcb->tmr = tcp_ticks;
    if (in.tcplen() > 0) {
        pcb->set(TF_ACK_DUE);
        tcp_output(pcb);
    }
}

err_t tcp_state_machine(tcp_pcb* pcb, TcpArrival& in) {
    if (in.has(kTcpRst)) return handle_reset(pcb, in);
    if (in.has(kTcpSyn) && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
        pcb->set(TF_ACK_DUE);
        return ERR_OK;
    }
    // Mere chatter must not keep a connection alive that its user has given up.
    if (!pcb->has(TF_RXCLOSED)) pcb->tmr = tcp_ticks;
    pcb->keep_cnt_sent = 0;

    if (pcb->state == SYN_SENT) return handle_syn_sent(pcb, in);
    if (pcb->state == SYN_RCVD) return handle_syn_rcvd(pcb, in);
    handle_synchronised(pcb, in);
    return ERR_OK;
}

}  // namespace vadarovozu
