#pragma once

// Ethernet framing, and the table from IPv4 to MAC addresses that all interfaces share.
//
// No ARP packet is ever sent or believed. The table knows the addresses that its owner enters and the senders of
// received IPv4 packets that the IP layer takes in, and keeps both until they are removed.

#include <cstdint>

#include "tcpip/src/core/byte_order.h"
#include "tcpip/src/core/netif.h"

namespace vadarovozu {

constexpr uint16_t kEthHeaderLength = 14;
constexpr uint16_t kEthTypeIp = 0x0800;

struct eth_addr {
    uint8_t addr[kMacLength];

    bool operator==(const eth_addr&) const = default;
};

extern const eth_addr ethbroadcast;
extern const eth_addr ethzero;

/// The header as it lies in a frame, at any address.
struct [[gnu::may_alias]] eth_hdr {
    eth_addr dest;
    eth_addr src;
    BigEndian<uint16_t> type;
};
static_assert(sizeof(eth_hdr) == kEthHeaderLength && alignof(eth_hdr) == 1);

/// An interface's `input`. Consumes the frame, whatever its destination, and always answers `ERR_OK`.
err_t ethernet_input(pbuf* p, netif* interface);

/// An interface's `output`. Puts the Ethernet header in front of `q`, which stays the caller's, and sends it to
/// `ipaddr` or to the gateway. A packet that has to wait for its MAC address counts as sent.
err_t etharp_output(netif* interface, pbuf* q, const ip_addr_t* ipaddr);

/// Sends a frame whose header is still to be filled in, or keeps a copy until `ipaddr` becomes known. Only the
/// newest frame waits for each address, and for `kArpPendingTicks` at most. `q` may be null.
err_t etharp_query(netif* interface, const ip_addr_t* ipaddr, pbuf* q);

/// Sends nothing and answers `ERR_RTE`.
err_t etharp_request(netif* interface, const ip_addr_t* ipaddr);

/// Enters an address for good. A frame that waits for it leaves through `interface`.
/// `ERR_ARG` unless the address is unicast, `ERR_MEM` when the table is full of such entries.
err_t etharp_add_static_entry_netif(netif* interface, const ip_addr_t* ipaddr, const eth_addr* ethaddr);

/// The same on the interface that `ip_route` chooses; `ERR_RTE` if there is none.
err_t etharp_add_static_entry(const ip_addr_t* ipaddr, const eth_addr* ethaddr);

/// `ERR_MEM` if the address has no entry, `ERR_ARG` if that is not static.
err_t etharp_remove_static_entry(const ip_addr_t* ipaddr);

/// The index of the entry that resolves the address, with pointers into it; or -1.
int8_t etharp_find_addr(netif* interface, const ip_addr_t* ipaddr, const eth_addr** eth_ret, const ip_addr_t** ip_ret);

/// Ages the entries that are not static. To be called every `kArpIntervalMs`.
void etharp_tmr();

}  // namespace vadarovozu
