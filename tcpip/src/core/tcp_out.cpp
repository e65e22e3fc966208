#include "tcpip/src/core/tcp_out.h"

#include <algorithm>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/tcp_lists.h"
#include "tcpip/src/core/tcp_packet.h"
#include "tcpip/src/core/tcp_queue.h"

namespace vadarovozu {
namespace {

err_t fail_for_memory(tcp_pcb* pcb) {
    netstack_trace(kTraceSerious, "tcp: port %u has no room to queue more", pcb->local_port);
    pcb->set(TF_WRITE_FAILED);
    return ERR_MEM;
}

err_t tcp_write_precheck(tcp_pcb* pcb, uint16_t len) {
    if (pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT && pcb->state != SYN_SENT && pcb->state != SYN_RCVD) {
        netstack_trace(kTraceState | kTraceSevere, "tcp: port %u cannot write in this state", pcb->local_port);
        return ERR_CONN;
    }
    if (len == 0) return ERR_OK;
    if (len > pcb->snd_buf || pcb->snd_queuelen >= kTcpSendQueueLength) return fail_for_memory(pcb);
    netstack_assert((pcb->snd_queuelen > 0) == (pcb->unsent || pcb->unacked), "snd_queuelen does not match the queues");
    return ERR_OK;
}

/// The room at the peer from `lastack` on. An ACK whose window was not believed has not moved its right edge.
uint32_t peer_window(const tcp_pcb* pcb) {
    return pcb->snd_wnd - std::min<uint32_t>(pcb->snd_wnd, pcb->lastack - pcb->snd_wl2);
}

bool first_unsent_fits(const tcp_pcb* pcb, uint32_t window) {
    return !seq_after(pcb->unsent->data_end(), pcb->lastack + window);
}

bool windows_allow_segment(const tcp_pcb* pcb) {
    return pcb->unsent && first_unsent_fits(pcb, std::min<uint32_t>(peer_window(pcb), pcb->cwnd));
}

bool nagle_holds_back(const tcp_pcb* pcb) {
    return pcb->unacked && !pcb->unsent->next && pcb->unsent->len < pcb->mss &&
           !pcb->has(TF_NAGLE_OFF | TF_FAST_RECOVERY | TF_WRITE_FAILED | TF_FIN_QUEUED);
}

/// Hides the IP and link headers that an earlier transmission left in front.
void rewind_to_tcp_header(tcp_seg* seg) {
    pbuf_header(seg->p, static_cast<int16_t>(pbuf_bytes(seg->p) - reinterpret_cast<uint8_t*>(seg->tcphdr)));
}

void tcp_send_segment(tcp_seg* seg, tcp_pcb* pcb) {
    tcp_announce(pcb, seg->tcphdr);
    if (pcb->rtime == kTcpTimerStopped) pcb->rtime = 0;
    if (!tcp_choose_local_ip(pcb)) return;
    if (pcb->rttest == 0) {
        pcb->rttest = tcp_ticks;
        pcb->rtseq = seg->seqno();
    }
    rewind_to_tcp_header(seg);
    tcp_transmit(pcb, seg->p, pcb->tos);
}

void send_first_unsent(tcp_pcb* pcb) {
    tcp_seg* seg = tcp_segs_pop(pcb->unsent);
    netstack_assert(!seg->tcphdr->has(kTcpRst), "RST not expected here!");
    tcp_seal_segment(pcb, seg);
    if (pcb->state != SYN_SENT) {
        seg->tcphdr->set(kTcpAck);
        pcb->clear(TF_ACK_DELAYED | TF_ACK_DUE);
    }
    // The books are done first, because the interface may throw.
    pcb->snd_nxt = seq_later_of(pcb->snd_nxt, seg->end());
    pcb->snd_max = seq_later_of(pcb->snd_max, pcb->snd_nxt);
    tcp_segs_insert(pcb->unacked, seg);
    tcp_send_segment(seg, pcb);
}

/// Whether data waits that no ACK of data in flight is sure to set free.
bool is_stalled(const tcp_pcb* pcb) {
    if (!pcb->unsent) return false;
    return pcb->unacked ? !first_unsent_fits(pcb, peer_window(pcb)) : !windows_allow_segment(pcb);
}

void update_persist_state(tcp_pcb* pcb) {
    if (!is_stalled(pcb)) {
        pcb->persist_backoff = 0;
    } else if (pcb->persist_backoff == 0) {
        pcb->persist_cnt = 0;
        pcb->persist_backoff = 1;
    }
}

void requeue_first_unacked(tcp_pcb* pcb) {
    tcp_segs_insert(pcb->unsent, tcp_segs_pop(pcb->unacked));
}

void count_retransmission(tcp_pcb* pcb) {
    netstack_trace(kTraceFlow, "tcp: port %u sends again from %u", pcb->local_port, pcb->lastack);
    if (pcb->retransmits < UINT8_MAX) ++pcb->retransmits;
    pcb->rttest = 0;
}

}  // namespace

err_t tcp_write(tcp_pcb* pcb, const void* data, uint16_t len, uint8_t flags) {
    netstack_assert(data != nullptr, "tcp_write: arg == NULL (programmer violates API)");
    if (const err_t result = tcp_write_precheck(pcb, len); result != ERR_OK || len == 0) return result;
    return tcp_queue_data(pcb, static_cast<const uint8_t*>(data), len, flags) ? ERR_OK : fail_for_memory(pcb);
}

uint16_t tcp_write_piece(const tcp_pcb* pcb) {
    return tcp_queue_piece(pcb);
}

err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags) {
    netstack_assert((flags & (kTcpSyn | kTcpFin)) != 0,
                    "tcp_enqueue_flags: need either TCP_SYN or TCP_FIN in flags (programmer violates API)");
    if (pcb->snd_queuelen >= kTcpSendQueueLength) return fail_for_memory(pcb);
    if (pcb->snd_buf == 0) return ERR_MEM;
    return tcp_queue_control(pcb, flags) ? ERR_OK : fail_for_memory(pcb);
}

err_t tcp_send_fin(tcp_pcb* pcb) {
    return tcp_queue_fin_on_data(pcb) ? ERR_OK : tcp_enqueue_flags(pcb, kTcpFin);
}

err_t tcp_output(tcp_pcb* pcb) {
    if (pcb == tcp_input_pcb) return ERR_OK;
    const bool only_acknowledges = pcb->has(TF_ACK_DUE) && !windows_allow_segment(pcb);
    while (windows_allow_segment(pcb) && !nagle_holds_back(pcb)) send_first_unsent(pcb);
    update_persist_state(pcb);
    if (!only_acknowledges) pcb->clear(TF_WRITE_FAILED);
    return pcb->has(TF_ACK_DUE) ? tcp_send_empty_ack(pcb) : ERR_OK;
}

err_t tcp_send_empty_ack(tcp_pcb* pcb) {
    const PbufPtr p = tcp_header_packet(pcb, 0, pcb->snd_nxt);
    if (!p) return ERR_BUF;
    pcb->clear(TF_ACK_DELAYED | TF_ACK_DUE);
    tcp_transmit(pcb, p.get(), pcb->tos);
    return ERR_OK;
}

void tcp_rst(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip, uint16_t local_port,
             uint16_t remote_port) {
    tcp_rst_netif(nullptr, seqno, ackno, local_ip, remote_ip, local_port, remote_port);
}

void tcp_rst_netif(netif* interface, uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip,
                   const ip_addr_t* remote_ip, uint16_t local_port, uint16_t remote_port) {
    const TcpEndpoints ends{ip_addr_or_any(local_ip), ip_addr_or_any(remote_ip), local_port, remote_port};
    tcp_send_reset({ends, seqno, ackno, interface});
}

void tcp_rexmit_rto(tcp_pcb* pcb) {
    if (!pcb->unacked) return;
    while (pcb->unacked) requeue_first_unacked(pcb);
    count_retransmission(pcb);
    tcp_output(pcb);
}

void tcp_rexmit(tcp_pcb* pcb) {
    if (!pcb->unacked) return;
    requeue_first_unacked(pcb);
    count_retransmission(pcb);
}

void tcp_rexmit_fast(tcp_pcb* pcb) {
    if (!pcb->unacked || pcb->has(TF_FAST_RECOVERY)) return;
    tcp_rexmit(pcb);
    tcp_lower_ssthresh(pcb);
    // Each of the three duplicate ACKs stands for a segment that has left the network.
    pcb->cwnd = static_cast<uint16_t>(pcb->ssthresh + 3 * pcb->mss);
    pcb->set(TF_FAST_RECOVERY);
}

void tcp_lower_ssthresh(tcp_pcb* pcb) {
    pcb->ssthresh = static_cast<uint16_t>(std::max(std::min(pcb->cwnd, pcb->snd_wnd) / 2, 2 * pcb->mss));
}

void tcp_keepalive(tcp_pcb* pcb) {
    if (const PbufPtr p = tcp_header_packet(pcb, 0, pcb->snd_nxt - 1)) tcp_transmit(pcb, p.get(), 0);
}

void tcp_zero_window_probe(tcp_pcb* pcb) {
    tcp_seg* seg = pcb->unacked ? pcb->unacked : pcb->unsent;
    if (!seg || seg->tcphdr->has(kTcpSyn)) return;
    const uint32_t seqno = seq_later_of(seg->seqno(), pcb->lastack);
    const uint32_t room = std::clamp<uint32_t>(peer_window(pcb), 1, pcb->mss);
    const auto len = static_cast<uint16_t>(std::min(room, seg->data_end() - seqno));
    const PbufPtr p = tcp_header_packet(pcb, len, seqno);
    if (!p) return;

    // The data ends the chain, whichever headers are in front of it.
    const auto offset = static_cast<uint16_t>(seg->p->tot_len - (seg->data_end() - seqno));
    pbuf_copy_partial(seg->p, pbuf_bytes(p.get()) + kTcpHeaderLength, len, offset);
    if (len == 0) static_cast<tcp_hdr*>(p->payload)->set(kTcpFin);
    tcp_seal_segment(pcb, seg);
    pcb->snd_max = seq_later_of(pcb->snd_max, seqno + std::max<uint16_t>(len, 1));
    tcp_transmit(pcb, p.get(), 0);
}

}  // namespace vadarovozu
