#include "tcpip/src/core/tcp_packet.h"

#include <new>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/inet_chksum.h"
#include "tcpip/src/core/ipv4/ip.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/tcp_debug.h"

namespace vadarovozu {
namespace {

PbufPtr alloc_packet(uint16_t data_len) {
    const auto length = static_cast<uint16_t>(kTcpHeaderLength + data_len);
    if (pbuf* p = pbuf_alloc(PBUF_IP, length, PBUF_RAM)) return PbufPtr(p);
    // Queued data can fill the heap, and when both ends are in this process only our own ACKs will free it again.
    return PbufPtr(pbuf_alloc(PBUF_IP, length, PBUF_POOL));
}

void checksum_and_send(pbuf* p, const TcpEndpoints& ends, netif* interface, uint8_t ttl, uint8_t tos) {
    auto* header = static_cast<tcp_hdr*>(p->payload);
    header->checksum = 0;
    header->checksum = inet_chksum_pseudo(p, &ends.local_ip, &ends.remote_ip, kIpProtocolTcp, p->tot_len);
    tcp_debug_print(header);
    if (interface) {
        ip_output_if(p, &ends.local_ip, &ends.remote_ip, ttl, tos, kIpProtocolTcp, interface);
    } else {
        ip_output(p, &ends.local_ip, &ends.remote_ip, ttl, tos, kIpProtocolTcp);
    }
}

}  // namespace

netif* tcp_route(const tcp_pcb* pcb) {
    return pcb->netif ? pcb->netif : ip_route(&pcb->remote_ip);
}

bool tcp_choose_local_ip(tcp_pcb* pcb) {
    if (!ip_addr_is_any(pcb->local_ip)) return true;
    const netif* interface = tcp_route(pcb);
    if (interface) pcb->local_ip = interface->ip_addr;
    return interface != nullptr;
}

tcp_hdr* tcp_start_header(pbuf* p, const TcpEndpoints& ends, uint32_t seqno, uint8_t flags) {
    auto* header = new (p->payload) tcp_hdr{};
    header->src = ends.local_port;
    header->dest = ends.remote_port;
    header->seqno = seqno;
    header->set_header_length(kTcpHeaderLength);
    header->flags = flags;
    return header;
}

void tcp_announce(tcp_pcb* pcb, tcp_hdr* header) {
    header->ackno = pcb->rcv_nxt;
    header->window = pcb->rcv_ann_wnd;
    pcb->rcv_right_edge = pcb->rcv_nxt + pcb->rcv_ann_wnd;
}

void tcp_transmit(const tcp_pcb* pcb, pbuf* p, uint8_t tos) {
    checksum_and_send(p, tcp_endpoints(pcb), pcb->netif, pcb->ttl, tos);
}

PbufPtr tcp_header_packet(tcp_pcb* pcb, uint16_t data_len, uint32_t seqno) {
    PbufPtr p = alloc_packet(data_len);
    if (p) tcp_announce(pcb, tcp_start_header(p.get(), tcp_endpoints(pcb), seqno, kTcpAck));
    return p;
}

void tcp_send_reset(const TcpReset& reset) {
    netstack_trace(kTraceFlow, "tcp: resetting port %u of the peer", reset.ends.remote_port);
    const PbufPtr p = alloc_packet(0);
    if (!p) return;
    tcp_hdr* header = tcp_start_header(p.get(), reset.ends, reset.seqno, kTcpRst | kTcpAck);
    header->ackno = reset.ackno;
    header->window = kTcpWindow;
    checksum_and_send(p.get(), reset.ends, reset.interface, kTcpTtl, 0);
}

}  // namespace vadarovozu
