#pragma once

// Network interfaces. Their memory is their owner's, who must end the connections that use one before freeing it.

#include <cstdint>

#include "tcpip/src/core/err.h"
#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tcpip/src/core/pbuf.h"

namespace vadarovozu {

constexpr uint8_t kNetifUp = 0x01;  ///< Only then does it take part in routing and accept packets.
constexpr uint8_t kNetifBroadcast = 0x02;
constexpr uint8_t kNetifLinkUp = 0x10;
constexpr uint8_t kNetifArp = 0x20;

constexpr uint8_t kMacLength = 6;

/// Fills in `output`, `linkoutput`, `mtu`, `hwaddr_len`, `hwaddr`, `flags` and `name`.
using netif_init_fn = err_t (*)(netif* interface);
/// Consumes a received frame.
using netif_input_fn = err_t (*)(pbuf* p, netif* inp);
/// Sends an IP packet, which stays the caller's.
using netif_output_fn = err_t (*)(netif* interface, pbuf* p, const ip_addr_t* ipaddr);
/// Puts a frame on the wire. The frame stays the caller's: whatever is needed later has to be copied.
using netif_linkoutput_fn = err_t (*)(netif* interface, pbuf* p);

struct netif {
    netif* next;
    ip_addr_t ip_addr;
    ip_addr_t netmask;
    ip_addr_t gw;
    netif_input_fn input;
    netif_output_fn output;
    netif_linkoutput_fn linkoutput;
    void* state;   ///< The owner's.
    uint16_t mtu;  ///< 0: never fragment.
    uint8_t hwaddr_len;
    uint8_t hwaddr[kMacLength];
    uint8_t flags;
    char name[2];
    uint8_t num;
};

extern netif* netif_list;  ///< Newest first.
extern netif* netif_default;

inline bool netif_is_up(const netif* interface) {
    return (interface->flags & kNetifUp) != 0;
}

inline bool netif_is_on_network(const netif* interface, ip_addr_t address) {
    return ip_addr_same_network(address, interface->ip_addr, interface->netmask);
}

/// Has nothing to do: the list is empty from the start.
void netif_init();

/// Sets the interface up as far as the arguments go, lets `init` do the rest, and lists it. Null if `init` refuses.
netif* netif_add(netif* interface, const ip_addr_t* ipaddr, const ip_addr_t* netmask, const ip_addr_t* gw, void* state,
                 netif_init_fn init, netif_input_fn input);

/// Takes the interface down and off the list. Null is ignored.
void netif_remove(netif* interface);

/// The interface with that name, which is its two letters and its number as one digit; or null.
netif* netif_find(const char* name);

/// Aborts the connections at the old address, and moves its listeners to the new one.
void netif_set_ipaddr(netif* interface, const ip_addr_t* ipaddr);
void netif_set_netmask(netif* interface, const ip_addr_t* netmask);
void netif_set_gw(netif* interface, const ip_addr_t* gw);
void netif_set_addr(netif* interface, const ip_addr_t* ipaddr, const ip_addr_t* netmask, const ip_addr_t* gw);

/// Chooses the interface for destinations that lie on no interface's network. Null for none.
void netif_set_default(netif* interface);

void netif_set_up(netif* interface);
void netif_set_down(netif* interface);
void netif_set_link_up(netif* interface);
void netif_set_link_down(netif* interface);

}  // namespace vadarovozu
