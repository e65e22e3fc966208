#include "tcpip/src/core/netif.h"

#include <string_view>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu {

netif* netif_list = nullptr;
netif* netif_default = nullptr;

namespace {

uint8_t next_number = 0;

void trace_change(const netif* interface, const char* what, ip_addr_t value) {
    netstack_trace(kTraceFlow | kTraceState, "netif %u: %s is now %s", interface->num, what, DottedAddress(value).text);
}

/// An interface announces its address at the moment that both it and its link are up.
void raise_flag(netif* interface, uint8_t flag) {
    constexpr uint8_t kReadyToAnnounce = kNetifUp | kNetifLinkUp | kNetifArp;
    if ((interface->flags & flag) != 0) return;
    interface->flags |= flag;
    if ((interface->flags & kReadyToAnnounce) == kReadyToAnnounce) etharp_request(interface, &interface->ip_addr);
}

void lower_flag(netif* interface, uint8_t flag) {
    interface->flags &= static_cast<uint8_t>(~flag);
}

}  // namespace

void netif_init() {}

netif* netif_add(netif* interface, const ip_addr_t* ipaddr, const ip_addr_t* netmask, const ip_addr_t* gw, void* state,
                 netif_init_fn init, netif_input_fn input) {
    netstack_assert(init != nullptr, "No init function given");
    interface->ip_addr = interface->netmask = interface->gw = ip_addr_any;
    interface->flags = 0;
    interface->state = state;
    interface->num = next_number++;
    interface->input = input;
    netif_set_addr(interface, ipaddr, netmask, gw);
    if (init(interface) != ERR_OK) return nullptr;

    interface->next = netif_list;
    netif_list = interface;
    netstack_trace(kTrace, "netif %u: added as %.2s", interface->num, interface->name);
    return interface;
}

void netif_remove(netif* interface) {
    if (!interface) return;
    netif_set_down(interface);
    netif** link = &netif_list;
    while (*link && *link != interface) link = &(*link)->next;
    if (!*link) return;
    *link = interface->next;
    if (netif_default == interface) netif_set_default(nullptr);
    netstack_trace(kTrace, "netif %u: removed", interface->num);
}

netif* netif_find(const char* name) {
    const std::string_view wanted = name ? name : "";
    constexpr size_t kLetters = sizeof(netif::name);
    if (wanted.size() <= kLetters) return nullptr;
    for (netif* interface = netif_list; interface; interface = interface->next) {
        if (wanted.starts_with({interface->name, kLetters}) && wanted[kLetters] - '0' == interface->num) {
            return interface;
        }
    }
    return nullptr;
}

void netif_set_ipaddr(netif* interface, const ip_addr_t* ipaddr) {
    const ip_addr_t address = ip_addr_or_any(ipaddr);
    if (address != interface->ip_addr) tcp_address_changing(interface->ip_addr, address);
    interface->ip_addr = address;
    trace_change(interface, "address", address);
}

void netif_set_netmask(netif* interface, const ip_addr_t* netmask) {
    interface->netmask = ip_addr_or_any(netmask);
    trace_change(interface, "netmask", interface->netmask);
}

void netif_set_gw(netif* interface, const ip_addr_t* gw) {
    interface->gw = ip_addr_or_any(gw);
    trace_change(interface, "gateway", interface->gw);
}

void netif_set_addr(netif* interface, const ip_addr_t* ipaddr, const ip_addr_t* netmask, const ip_addr_t* gw) {
    netif_set_ipaddr(interface, ipaddr);
    netif_set_netmask(interface, netmask);
    netif_set_gw(interface, gw);
}

void netif_set_default(netif* interface) {
    netif_default = interface;
}

void netif_set_up(netif* interface) {
    raise_flag(interface, kNetifUp);
}

void netif_set_down(netif* interface) {
    lower_flag(interface, kNetifUp);
}

void netif_set_link_up(netif* interface) {
    raise_flag(interface, kNetifLinkUp);
}

void netif_set_link_down(netif* interface) {
    lower_flag(interface, kNetifLinkUp);
}

}  // namespace vadarovozu
