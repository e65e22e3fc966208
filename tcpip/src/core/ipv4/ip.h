#pragma once

// IPv4 (RFC 791) for a host that speaks only TCP: no forwarding, no ICMP, no options on output.

#include <cstdint>

#include "tcpip/src/core/byte_order.h"
#include "tcpip/src/core/err.h"
#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tcpip/src/core/netif.h"
#include "tcpip/src/core/pbuf.h"

namespace vadarovozu {

constexpr uint16_t kIpHeaderLength = 20;  ///< Without options.
constexpr uint8_t kIpVersionAndPlainLength = 0x45;
constexpr uint8_t kIpProtocolTcp = 6;

constexpr uint16_t kIpDontFragment = 0x4000;
constexpr uint16_t kIpMoreFragments = 0x2000;
constexpr uint16_t kIpOffsetMask = 0x1FFF;
constexpr uint16_t kIpOffsetUnit = 8;

/// The header as it lies in a packet, at any address.
struct [[gnu::may_alias]] ip_hdr {
    uint8_t version_and_length;
    uint8_t tos;
    BigEndian<uint16_t> total_length;
    BigEndian<uint16_t> id;
    BigEndian<uint16_t> flags_and_offset;
    uint8_t ttl;
    uint8_t protocol;
    Unaligned<uint16_t> checksum;
    Unaligned<ip_addr_t> src;
    Unaligned<ip_addr_t> dest;

    uint8_t version() const { return version_and_length >> 4; }
    /// In bytes, options included.
    uint16_t header_length() const { return (version_and_length & 0x0F) * 4; }
    /// In bytes.
    uint16_t fragment_offset() const { return (flags_and_offset & kIpOffsetMask) * kIpOffsetUnit; }
    bool more_fragments() const { return (flags_and_offset & kIpMoreFragments) != 0; }

    /// For a header without options, once its other fields are final.
    void update_checksum();
};
static_assert(sizeof(ip_hdr) == kIpHeaderLength && alignof(ip_hdr) == 1);

/// The header at the front of a buffer.
inline ip_hdr& ip_header(const pbuf* p) {
    return *static_cast<ip_hdr*>(p->payload);
}

// The packet that `ip_input` is delivering; null and 0 at all other times.
extern netif* current_netif;  ///< Where it arrived, even if it is addressed to another of our interfaces.
extern const ip_hdr* current_header;
extern ip_addr_t current_iphdr_src;
extern ip_addr_t current_iphdr_dest;

/// The newest interface that is up and has `dest` on its network, else the default one if that is up, else null.
netif* ip_route(const ip_addr_t* dest);

/// Consumes a received packet: checks it, reassembles it and hands it to TCP, or drops it. Always `ERR_OK`.
/// TCP gets it cut to its total length, with the whole IP header still at the front of the first buffer.
err_t ip_input(pbuf* p, netif* inp);

/// Whether `ip_input` would take the packet at the front of `p` in, rather than drop it at once: its header is sound,
/// its source is one host, and one of our interfaces that are up is its destination. Changes nothing.
bool ip_input_accepts(const pbuf* p, const netif* inp);

/// Puts a header in front of `p` and sends it, in fragments if need be. `p` stays the caller's, who must hold
/// the only reference, and keeps the headers that were added. Without `src` the interface's address is used;
/// without `dest`, `p` has its header already.
err_t ip_output_if(pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                   netif* interface);

/// `ip_output_if` on the interface that `ip_route` chooses; `ERR_RTE` if there is none.
err_t ip_output(pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t ttl, uint8_t tos, uint8_t proto);

/// Traces the header at the front of `p`.
void ip_debug_print(const pbuf* p);

}  // namespace vadarovozu
