/*
 * Implements the calls by which a user sets up, opens, throttles and ends a TCP connection. A
 * block starts CLOSED and gets its local address and port from `tcp_bind` or `tcp_connect`. It is
 * then either traded for a listener or put on the active list with a SYN queued. Closing goes
 * through `tcp_close_common`, which frees, resets or sends a FIN depending on the state. Steps
 * that can fail come before a block changes its list or state, so that the caller can try again.
 */
#include "tcpip/src/core/tcp.h"

#include <algorithm>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/ip.h"
#include "tcpip/src/core/tcp_packet.h"

namespace vadarovozu {
namespace {

bool reuses_address(const tcp_pcb& pcb) {
    return (pcb.sock_options & SOF_REUSEADDR) != 0;
}

// Two blocks may share a port if both have `SOF_REUSEADDR`, or if `pcb` has it and the other is in
// TIME_WAIT. Otherwise, an any-address on either side clashes with every address.
bool is_port_taken(const tcp_pcb& pcb, ip_addr_t address, uint16_t port) {
    return tcp_find([&](const tcp_pcb& other) {
        if (&other == &pcb || other.local_port != port) return false;
        if (reuses_address(pcb) && (reuses_address(other) || other.state == TIME_WAIT)) return false;
        return ip_addr_is_any(other.local_ip) || ip_addr_is_any(address) || other.local_ip == address;
    });
}

// Shared ports could give two connections the same endpoints, and an arriving segment would then
// match both. `tcp_connect` asks before it links `pcb`, so the block cannot find itself here.
bool has_twin(const tcp_pcb& pcb) {
    const auto is_twin = [&](const tcp_pcb& other) { return tcp_endpoints(&other) == tcp_endpoints(&pcb); };
    return tcp_find_on(tcp_active_pcbs, is_twin) || tcp_find_on(tcp_tw_pcbs, is_twin);
}

// Holds the place until `tcp_accept` sets a callback. `ERR_ABRT` tells the caller that the block
// is already gone.
err_t refuse_connection(void*, tcp_pcb* pcb, err_t) {
    tcp_abort(pcb);
    return ERR_ABRT;
}

void prepare_active_open(tcp_pcb* pcb) {
    pcb->rcv_nxt = pcb->rcv_right_edge = 0;
    pcb->rcv_wnd = pcb->rcv_ann_wnd = pcb->snd_wnd = kTcpWindow;
    pcb->snd_nxt = pcb->snd_max = tcp_next_iss();
    pcb->lastack = pcb->snd_buffered = pcb->snd_wl2 = pcb->snd_nxt - 1;
    pcb->mss = tcp_eff_send_mss_netif(kTcpInitialMss, tcp_route(pcb));
    pcb->cwnd = 1;
    pcb->ssthresh = tcp_initial_ssthresh(pcb);
}

// After a FIN alone `rcv_wnd` is `kTcpWindow` - 1. Adding 1 gives the full window again, so
// nothing counts as unread.
bool has_unread_data(const tcp_pcb* pcb) {
    // The FIN takes up one unit of the window until the user hears of it, but it is no data.
    return pcb->refused_data || pcb->rcv_wnd + (pcb->fin_waiting ? 1 : 0) < kTcpWindow;
}

void close_receive_side(tcp_pcb* pcb) {
    // From here on, only progress counts as activity. The wait for it starts now.
    if (!pcb->has(TF_RXCLOSED)) pcb->tmr = tcp_ticks;
    pcb->set(TF_RXCLOSED);
}

void close_with_reset(tcp_pcb* pcb) {
    // The reset takes its numbers from the block, so it goes out before the purge and the new
    // state alter that.
    tcp_send_reset(tcp_reset_of(pcb));
    tcp_pcb_purge(pcb);
    tcp_enter_time_wait(pcb);
}

err_t close_send_side(tcp_pcb* pcb) {
    // If the FIN cannot be queued, the state and `tmr` are still untouched, and the close can be
    // repeated.
    if (const err_t result = tcp_send_fin(pcb); result != ERR_OK) return result;
    tcp_set_state(pcb, pcb->state == CLOSE_WAIT ? LAST_ACK : FIN_WAIT_1);
    pcb->tmr = tcp_ticks;
    tcp_output(pcb);
    return ERR_OK;
}

bool is_send_side_open(const tcp_pcb* pcb) {
    return pcb->state == SYN_RCVD || pcb->state == ESTABLISHED || pcb->state == CLOSE_WAIT;
}

err_t tcp_close_common(tcp_pcb* pcb, bool reset_if_unread) {
    if (pcb->state == CLOSED || pcb->state == LISTEN || pcb->state == SYN_SENT) {
        tcp_unlink(tcp_list_of(pcb), pcb);
        tcp_free(pcb);
    } else if (pcb->state == TIME_WAIT) {
        // The block is not freed here. It only forgets what was still to be delivered, so that the
        // user hears no more of it.
        tcp_drop_refused_data(pcb);
        pcb->fin_waiting = false;
    } else if (reset_if_unread && has_unread_data(pcb)) {
        close_with_reset(pcb);
    } else if (is_send_side_open(pcb)) {
        return close_send_side(pcb);
    } else {
        // The send side was closed earlier, so there is no second FIN to queue, only output to
        // push along.
        tcp_output(pcb);
    }
    return ERR_OK;
}

void remove_and_free(tcp_pcb* pcb) {
    // `owner` frees the block at the end of the scope, after it has left its list.
    const PcbPtr owner(pcb);
    tcp_pcb_remove(tcp_list_of(pcb), pcb);
}

}  // namespace

tcp_pcb* tcp_new() {
    return tcp_alloc(kTcpPriorityNormal);
}

void tcp_arg(tcp_pcb* pcb, void* arg) {
    pcb->arg = arg;
}

void tcp_accept(tcp_pcb* pcb, tcp_accept_fn on_accept) {
    pcb->accept = on_accept;
}

void tcp_recv(tcp_pcb* pcb, tcp_recv_fn on_recv) {
    pcb->recv = on_recv;
}

void tcp_sent(tcp_pcb* pcb, tcp_sent_fn on_sent) {
    pcb->sent = on_sent;
}

void tcp_err(tcp_pcb* pcb, tcp_err_fn on_err) {
    pcb->err = on_err;
}

void tcp_poll(tcp_pcb* pcb, tcp_poll_fn on_poll, uint8_t interval) {
    pcb->poll = on_poll;
    pcb->poll_interval = interval;
}

void tcp_setprio(tcp_pcb* pcb, uint8_t prio) {
    pcb->prio = prio;
}

err_t tcp_bind(tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port) {
    netstack_assert(pcb->state == CLOSED, "tcp_bind: can only bind in state CLOSED");
    const ip_addr_t address = ip_addr_or_any(ipaddr);
    if (port == 0) port = tcp_next_free_port();
    // Checked before anything is stored, so `ERR_USE` leaves the block and any earlier binding as
    // they were.
    if (is_port_taken(*pcb, address, port)) return ERR_USE;

    if (!ip_addr_is_any(address)) pcb->local_ip = address;
    pcb->local_port = port;
    tcp_unlink(&tcp_bound_pcbs, pcb);  // It may have been bound before.
    tcp_link(&tcp_bound_pcbs, pcb);
    return ERR_OK;
}

tcp_pcb* tcp_listen_with_backlog(tcp_pcb* pcb, uint8_t backlog) {
    netstack_assert(pcb->state == CLOSED, "tcp_listen: pcb already connected");
    auto* listener = memp_new<tcp_pcb_listen>(MEMP_TCP_PCB_LISTEN);
    if (!listener) return nullptr;

    listener->local_ip = pcb->local_ip;
    listener->local_port = pcb->local_port;
    listener->sock_options = pcb->sock_options | SOF_LISTENING;
    listener->tos = pcb->tos;
    listener->ttl = pcb->ttl;
    listener->prio = pcb->prio;
    listener->arg = pcb->arg;
    listener->netif = pcb->netif;
    // The `accept` of `pcb` is not carried over. The user has to set one on the listener that is
    // returned.
    listener->accept = refuse_connection;
    listener->backlog = std::max<uint8_t>(backlog, 1);
    tcp_set_state(listener, LISTEN);

    // This frees the CLOSED block, so `pcb` is invalid from here on and all that the listener
    // needs must have been copied.
    tcp_close(pcb);
    tcp_link(&tcp_listen_pcbs, listener);
    return listener;
}

err_t tcp_connect(tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port, tcp_connected_fn connected) {
    netstack_assert(pcb->state == CLOSED, "tcp_connect: can only connect from state CLOSED");
    if (!ipaddr) return ERR_VAL;
    pcb->remote_ip = *ipaddr;
    pcb->remote_port = port;
    if (!tcp_choose_local_ip(pcb)) return ERR_RTE;
    if (pcb->local_port == 0) pcb->local_port = tcp_next_free_port();
    // The endpoints can be compared only now that the local address and port are chosen.
    if (reuses_address(*pcb) && has_twin(*pcb)) return ERR_USE;

    prepare_active_open(pcb);
    pcb->connected = connected;
    if (const err_t result = tcp_enqueue_flags(pcb, kTcpSyn); result != ERR_OK) return result;

    tcp_unlink(&tcp_bound_pcbs, pcb);
    tcp_set_state(pcb, SYN_SENT);
    tcp_link(&tcp_active_pcbs, pcb);
    tcp_output(pcb);
    return ERR_OK;
}

void tcp_recved(tcp_pcb* pcb, uint16_t len) {
    netstack_assert(pcb->rcv_wnd + len <= UINT16_MAX, "tcp_recved: len would wrap rcv_wnd\n");
    if (pcb->state == CLOSED || pcb->state == LISTEN) return;
    pcb->rcv_wnd = static_cast<uint16_t>(std::min<int>(pcb->rcv_wnd + len, kTcpWindow));
    // `rcv_right_edge` does not move here, so small amounts add up over several calls until they
    // are worth an ACK.
    if (tcp_update_rcv_ann_wnd(pcb) >= kTcpWindowUpdateThreshold) {
        pcb->set(TF_ACK_DUE);
        tcp_output(pcb);
    }
}

// Say `rcv_nxt` is 1000, `rcv_wnd` 3000 and the old edge 3500, so the new edge is 4000. With a
// smallest step of 400, 4000 reaches 3900: 3000 is announced and 500 returned. With a step of 600
// it falls short of 4100, so the old edge is kept: 2500 is announced and 0 returned. If `rcv_nxt`
// has passed the old edge, 0 is announced.
uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb) {
    const uint32_t new_edge = pcb->rcv_nxt + pcb->rcv_wnd;
    const uint16_t smallest_step = std::min<uint16_t>(kTcpWindow / 2, pcb->mss);
    if (!seq_before(new_edge, pcb->rcv_right_edge + smallest_step)) {
        pcb->rcv_ann_wnd = pcb->rcv_wnd;
        return new_edge - pcb->rcv_right_edge;
    }
    const uint32_t up_to_old_edge = seq_later_of(pcb->rcv_right_edge, pcb->rcv_nxt) - pcb->rcv_nxt;
    netstack_assert(up_to_old_edge <= UINT16_MAX, "new_rcv_ann_wnd <= 0xffff");
    pcb->rcv_ann_wnd = static_cast<uint16_t>(up_to_old_edge);
    return 0;
}

err_t tcp_close(tcp_pcb* pcb) {
    if (pcb->state != LISTEN) close_receive_side(pcb);
    return tcp_close_common(pcb, true);
}

err_t tcp_shutdown(tcp_pcb* pcb, bool receive_side, bool send_side) {
    if (pcb->state == LISTEN) return ERR_CONN;
    if (receive_side) {
        tcp_drop_refused_data(pcb);
        close_receive_side(pcb);
    }
    // Passing false means that unread data does not turn a shutdown into a reset, as it does in
    // `tcp_close`.
    return send_side && is_send_side_open(pcb) ? tcp_close_common(pcb, false) : ERR_OK;
}

void tcp_abandon(tcp_pcb* pcb, bool reset) {
    netstack_assert(pcb->state != LISTEN, "don't call tcp_abort/tcp_abandon for listen-pcbs");
    // The block is freed before `err` runs, so the callback and the reset work from this copy. A
    // CLOSED block has no peer to reset.
    const tcp_pcb last_seen = *pcb;
    remove_and_free(pcb);
    if (last_seen.state == TIME_WAIT) return;
    if (last_seen.err) last_seen.err(last_seen.arg, ERR_ABRT);
    if (reset && last_seen.state != CLOSED) tcp_send_reset(tcp_reset_of(&last_seen));
}

void tcp_abort(tcp_pcb* pcb) {
    tcp_abandon(pcb, true);
}

err_t tcp_recv_null(void*, tcp_pcb* pcb, pbuf* p, err_t err) {
    // A null `p` without an error is the peer's FIN.
    if (!p) return err == ERR_OK ? tcp_close(pcb) : ERR_OK;
    const PbufPtr data(p);
    tcp_recved(pcb, data->tot_len);
    return ERR_OK;
}

uint16_t tcp_eff_send_mss_netif(uint16_t mss, const netif* interface) {
    if (!interface || interface->mtu == 0) return mss;
    // With 20 bytes for each header, an MTU of 1500 leaves 1460. The floor of 1 keeps a tiny MTU
    // from giving zero or a negative number, which the cast would turn into a huge one.
    const int room = std::max(interface->mtu - kIpHeaderLength - kTcpHeaderLength, 1);
    return static_cast<uint16_t>(std::min<int>(mss, room));
}

uint16_t tcp_eff_send_mss(uint16_t mss, const ip_addr_t* dest) {
    return tcp_eff_send_mss_netif(mss, ip_route(dest));
}

void tcp_address_changing(ip_addr_t old_address, ip_addr_t new_address) {
    // Aborting frees the block being visited, so its `next` must not be read afterwards. The
    // listeners below are changed in place, and a plain loop will do.
    tcp_for_each(&tcp_active_pcbs, [&](tcp_pcb* pcb) {
        if (pcb->local_ip == old_address) tcp_abort(pcb);
    });
    // Listeners on any address must stay that way and not be tied to the new one.
    if (ip_addr_is_any(old_address)) return;
    for (tcp_pcb* listener = tcp_listen_pcbs; listener; listener = listener->next) {
        if (listener->local_ip == old_address) listener->local_ip = new_address;
    }
}

}  // namespace vadarovozu
