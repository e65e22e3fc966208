#include "tcpip/src/core/tcp_in.h"

#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/inet_chksum.h"
#include "tcpip/src/core/ipv4/ip.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_arrival.h"

namespace vadarovozu {
namespace {

/// Holds back the output of a block while its segment is being dealt with, so that one reply carries everything.
class InputScope {
public:
    explicit InputScope(tcp_pcb* pcb) { tcp_input_pcb = pcb; }
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
    ~InputScope() { tcp_input_pcb = nullptr; }
};

/// Checks the packet and fills in the rest of `in`. Answers what is wrong with it, or null.
const char* parse(TcpArrival& in, const netif* inp) {
    pbuf* p = in.packet.get();
    pbuf_header(p, static_cast<int16_t>(-ip_header(p).header_length()));
    if (p->len < kTcpHeaderLength) return "too short";
    if (ip4_addr_isbroadcast(current_iphdr_dest, inp) || ip_addr_is_multicast(current_iphdr_dest)) return "not unicast";
    if (inet_chksum_pseudo(p, &current_iphdr_src, &current_iphdr_dest, kIpProtocolTcp, p->tot_len) != 0) {
        return "wrong checksum";
    }
    auto* header = static_cast<tcp_hdr*>(p->payload);
    if (header->header_length() < kTcpHeaderLength || header->header_length() > p->len) return "wrong data offset";

    tcp_debug_print(header);
    pbuf_header(p, static_cast<int16_t>(-header->header_length()));
    in.inseg.p = p;
    in.inseg.len = p->tot_len;
    in.inseg.tcphdr = header;
    in.ends = {current_iphdr_dest, current_iphdr_src, header->dest, header->src};
    return nullptr;
}

tcp_pcb* find_connection(tcp_pcb* list, const TcpEndpoints& ends) {
    return tcp_find_on(list, [&](const tcp_pcb& pcb) { return tcp_endpoints(&pcb) == ends; });
}

/// A listener on that very address goes before one on any address.
tcp_pcb_listen* find_listener(const TcpEndpoints& ends) {
    tcp_pcb* found = nullptr;
    for (tcp_pcb* pcb = tcp_listen_pcbs; pcb; pcb = pcb->next) {
        if (pcb->local_port != ends.local_port) continue;
        if (pcb->local_ip == ends.local_ip) return static_cast<tcp_pcb_listen*>(pcb);
        if (ip_addr_is_any(pcb->local_ip)) found = pcb;
    }
    return static_cast<tcp_pcb_listen*>(found);
}

void move_to_front(tcp_pcb** list, tcp_pcb* pcb) {
    if (*list == pcb) return;
    tcp_unlink(list, pcb);
    tcp_link(list, pcb);
}

bool deliver_data(tcp_pcb* pcb) {
    const PcbWatch watch(pcb);
    pbuf* data = std::exchange(pcb->refused_data, nullptr);
    const err_t result = (pcb->recv ? pcb->recv : tcp_recv_null)(pcb->arg, pcb, data, ERR_OK);
    if (result == ERR_OK || result == ERR_ABRT) return result == ERR_OK && watch.pcb;

    if (watch.pcb && !pcb->has(TF_RXCLOSED)) {
        pcb->refused_data = data;
    } else {
        pbuf_free(data);
    }
    return watch.pcb != nullptr;
}

/// Data kept for a user that has stopped reading since. It ends the connection, as it does when it arrives; only a
/// callback that threw in between can have left it behind. False if the block is gone.
bool drop_unwanted_data(tcp_pcb* pcb) {
    if (pcb->state != TIME_WAIT) {
        tcp_abort(pcb);
        return false;
    }
    tcp_drop_refused_data(pcb);
    return true;
}

bool deliver_fin(tcp_pcb* pcb) {
    const PcbWatch watch(pcb);
    pcb->fin_waiting = false;
    if (pcb->rcv_wnd < kTcpWindow) ++pcb->rcv_wnd;  // The user confirms only data.
    return !(pcb->recv && pcb->recv(pcb->arg, pcb, nullptr, ERR_OK) == ERR_ABRT) && watch.pcb;
}

bool report_acknowledged(tcp_pcb* pcb) {
    if (pcb->acked == 0 || !pcb->sent) return true;
    const PcbWatch watch(pcb);
    return pcb->sent(pcb->arg, pcb, pcb->acked) != ERR_ABRT && watch.pcb;
}

/// Tells the user what the segment has brought. False if the block is gone afterwards.
bool report_progress(tcp_pcb* pcb, TcpArrival& in) {
    const bool has_data = in.rx_data != nullptr;
    if (has_data && in.has(kTcpPsh)) in.rx_data->flags |= PBUF_FLAG_PUSH;
    in.packet.reset();  // So that the user gets the only reference.
    // The block keeps the input from here on, so that an exception cannot lose what we acknowledge.
    if (has_data) pcb->refused_data = in.rx_data.release();
    if (in.got_fin) pcb->fin_waiting = true;

    if (!report_acknowledged(pcb)) return false;
    if (has_data && pcb->has(TF_RXCLOSED) && pcb->state != TIME_WAIT) {
        tcp_abort(pcb);
        return false;
    }
    return !(has_data || in.got_fin) || tcp_deliver(pcb);
}

void end_connection(tcp_pcb* pcb, bool was_reset) {
    const PcbPtr owner(pcb);
    tcp_pcb_remove(&tcp_active_pcbs, pcb);
    if (was_reset && pcb->err) pcb->err(pcb->arg, ERR_RST);
}

/// False if the block is gone afterwards.
bool process(tcp_pcb* pcb, TcpArrival& in) {
    const InputScope scope(pcb);
    pcb->acked = 0;
    if (tcp_state_machine(pcb, in) == ERR_ABRT) return false;
    if (!in.was_reset && !in.is_finished) return report_progress(pcb, in);
    end_connection(pcb, in.was_reset);
    return false;
}

void active_segment(tcp_pcb* pcb, TcpArrival& in) {
    if (!tcp_deliver(pcb)) return;
    if (pcb->state == TIME_WAIT) return;  // The user has just closed it with a reset.
    if (pcb->refused_data && in.tcplen() > 0) {
        netstack_trace(kTraceFlow, "tcp: port %u drops a segment while its user refuses data", pcb->local_port);
        return;
    }
    if (process(pcb, in)) tcp_output(pcb);
}

}  // namespace

bool tcp_deliver(tcp_pcb* pcb) {
    if (pcb->refused_data && pcb->has(TF_RXCLOSED) && !drop_unwanted_data(pcb)) return false;
    if (pcb->refused_data && !deliver_data(pcb)) return false;
    return pcb->refused_data || !pcb->fin_waiting || deliver_fin(pcb);
}

void tcp_reject(const TcpArrival& in) {
    tcp_send_reset({in.ends, in.ackno(), in.inseg.end(), nullptr});
}

void tcp_input(pbuf* p, netif* inp) {
    TcpArrival in{};
    in.packet.reset(p);
    if (const char* flaw = parse(in, inp)) {
        netstack_trace(kTraceWarning, "tcp: segment dropped: %s", flaw);
    } else if (tcp_pcb* active = find_connection(tcp_active_pcbs, in.ends)) {
        move_to_front(&tcp_active_pcbs, active);
        active_segment(active, in);
    } else if (tcp_pcb* waiting = find_connection(tcp_tw_pcbs, in.ends)) {
        tcp_time_wait_segment(waiting, in);
    } else if (tcp_pcb_listen* listener = find_listener(in.ends)) {
        move_to_front(&tcp_listen_pcbs, listener);
        tcp_listen_segment(listener, in);
    } else if (!in.has(kTcpRst)) {
        tcp_reject(in);
    }
    netstack_assert(tcp_pcbs_sane() == 1, "tcp_input: tcp_pcbs_sane()");
}

}  // namespace vadarovozu
