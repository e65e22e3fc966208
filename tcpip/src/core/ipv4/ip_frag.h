#pragma once

// Cutting datagrams into fragments, and putting received fragments together again.

#include <cstdint>

#include "tcpip/src/core/ipv4/ip.h"

namespace vadarovozu {

/// A datagram of which some fragments have arrived.
struct PartialDatagram {
    PartialDatagram* next;
    pbuf* fragments;  ///< In order of offset, never overlapping.
    ip_hdr header;    ///< Of the fragment at offset 0 once that is here, until then of the first to arrive.
    uint16_t length;  ///< Of the whole payload; known once `last_seen`.
    bool last_seen;
    uint8_t ticks_left;
};

/// A buffer of an outgoing fragment. It borrows its bytes from the packet that is being cut up.
struct LentBuffer : pbuf_custom {
    pbuf* lent_from;
};

/// Consumes a fragment whose header `ip_input` has checked. Returns the whole datagram if this completed it.
pbuf* ip_reass(pbuf* p);

/// Drops the datagrams that have waited too long. To be called every `kReassIntervalMs`.
void ip_reass_tmr();

/// Sends a packet in fragments that fit the interface's MTU, without copying its data. `p` stays the caller's.
/// `ERR_MEM` if buffers ran out on the way, `ERR_VAL` for an MTU that leaves no room for data.
err_t ip_frag(pbuf* p, netif* interface, const ip_addr_t* dest);

}  // namespace vadarovozu
