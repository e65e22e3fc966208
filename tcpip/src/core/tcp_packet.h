#pragma once

// The last step of sending: from a segment to an IP packet on the right interface. Internal to TCP.

#include <cstdint>

#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

/// What tells one connection from all others.
struct TcpEndpoints {
    ip_addr_t local_ip;
    ip_addr_t remote_ip;
    uint16_t local_port;
    uint16_t remote_port;

    bool operator==(const TcpEndpoints&) const = default;
};

inline TcpEndpoints tcp_endpoints(const tcp_pcb* pcb) {
    return {pcb->local_ip, pcb->remote_ip, pcb->local_port, pcb->remote_port};
}

/// The block's own interface, else the routed one, else null.
netif* tcp_route(const tcp_pcb* pcb);

/// Gives a block without a local address that of its interface. False if it has no interface either.
bool tcp_choose_local_ip(tcp_pcb* pcb);

/// Fills in a header without options at the front of `p`. The other fields become 0.
tcp_hdr* tcp_start_header(pbuf* p, const TcpEndpoints& ends, uint32_t seqno, uint8_t flags);

/// Puts the acknowledgement number and the window into a header, and notes what that promises the peer.
void tcp_announce(tcp_pcb* pcb, tcp_hdr* header);

/// Checksums and sends the segment that `p` starts with. If that fails, it is a loss like any other.
void tcp_transmit(const tcp_pcb* pcb, pbuf* p, uint8_t tos);

/// A segment that goes on no queue: an ACK header, and room for `data_len` bytes. Null when memory has run out.
PbufPtr tcp_header_packet(tcp_pcb* pcb, uint16_t data_len, uint32_t seqno);

struct TcpReset {
    TcpEndpoints ends;
    uint32_t seqno;
    uint32_t ackno;
    netif* interface;  ///< Null: the routed one.
};

/// The reset by which we end this connection.
inline TcpReset tcp_reset_of(const tcp_pcb* pcb) {
    return {tcp_endpoints(pcb), pcb->snd_nxt, pcb->rcv_nxt, pcb->netif};
}

void tcp_send_reset(const TcpReset& reset);

}  // namespace vadarovozu
