#include "tcpip/src/netif/etharp.h"

#include <array>
#include <bit>
#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/ip.h"
#include "tcpip/src/core/options.h"

namespace vadarovozu {

const eth_addr ethbroadcast{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
const eth_addr ethzero{};

namespace {

enum EntryState : uint8_t { ETHARP_STATE_EMPTY, ETHARP_STATE_PENDING, ETHARP_STATE_STABLE };

constexpr uint8_t ARP_LOOKUP_RECYCLE = 1;    // Another address may have to give up its entry.
constexpr uint8_t ARP_LOOKUP_FIND_ONLY = 2;  // No entry is made.
constexpr uint8_t ARP_LOOKUP_STATIC = 4;     // The entry is to stay for good.

struct ArpEntry {
    pbuf* q;  // The frame that waits for a pending entry, if any.
    ip_addr_t address;
    eth_addr mac;
    EntryState state;
    uint8_t age;  // In ticks.
    bool is_static;
};

std::array<ArpEntry, kArpTableSize> arp_table;
uint8_t last_used = 0;

/// How little is lost when an entry is given to another address.
enum class Dispensability { kNever, kPendingWithFrame, kPending, kStable };

Dispensability dispensability(const ArpEntry& entry) {
    if (entry.state == ETHARP_STATE_PENDING) {
        return entry.q ? Dispensability::kPendingWithFrame : Dispensability::kPending;
    }
    netstack_assert(entry.state == ETHARP_STATE_STABLE,
                    "state == ETHARP_STATE_PENDING || state == ETHARP_STATE_STABLE");
    netstack_assert(!entry.q, "arp_table[i].q == NULL");
    return entry.is_static ? Dispensability::kNever : Dispensability::kStable;
}

void etharp_clear_entry(ArpEntry& entry) {
    if (entry.q) pbuf_free(entry.q);
    entry = {};
}

ArpEntry* find_entry(ip_addr_t address) {
    for (ArpEntry& entry : arp_table) {
        if (entry.address == address && entry.state != ETHARP_STATE_EMPTY) return &entry;
    }
    return nullptr;
}

/// An empty entry or else, if `may_recycle`, the oldest of the most dispensable ones.
ArpEntry* entry_to_use(bool may_recycle) {
    ArpEntry* best = nullptr;
    std::pair best_rank{Dispensability::kPendingWithFrame, uint8_t{0}};
    for (ArpEntry& entry : arp_table) {
        if (entry.state == ETHARP_STATE_EMPTY) return &entry;
        if (const std::pair rank{dispensability(entry), entry.age}; rank >= best_rank) {
            best = &entry;
            best_rank = rank;
        }
    }
    return may_recycle ? best : nullptr;
}

/// The address's entry, or null. One that is made here is still in the empty state.
ArpEntry* etharp_lookup_entry(ip_addr_t address, uint8_t flags) {
    ArpEntry* entry = find_entry(address);
    if (entry || (flags & ARP_LOOKUP_FIND_ONLY) != 0) return entry;

    entry = entry_to_use((flags & ARP_LOOKUP_RECYCLE) != 0);
    if (!entry) {
        netstack_trace(kTraceFlow, "arp: the table is full");
        return nullptr;
    }
    etharp_clear_entry(*entry);
    entry->address = address;
    netstack_trace(kTraceFlow, "arp: new entry for %s", DottedAddress(address).text);
    return entry;
}

uint8_t index_of(const ArpEntry* entry) {
    return static_cast<uint8_t>(entry - arp_table.data());
}

bool is_unicast(ip_addr_t address, const netif* interface) {
    return !ip4_addr_isbroadcast(address, interface) && !ip_addr_is_multicast(address);
}

eth_addr mac_of(const netif* interface) {
    netstack_assert(interface->hwaddr_len == kMacLength, "the interface's MAC address has 6 bytes");
    return std::bit_cast<eth_addr>(interface->hwaddr);
}

/// RFC 1112 maps a group's low 23 bits into a fixed range.
eth_addr mac_of_group(ip_addr_t group) {
    const auto bytes = std::bit_cast<std::array<uint8_t, 4>>(group);
    return {{0x01, 0x00, 0x5E, static_cast<uint8_t>(bytes[1] & 0x7F), bytes[2], bytes[3]}};
}

eth_hdr& eth_header(const pbuf* frame) {
    return *static_cast<eth_hdr*>(frame->payload);
}

err_t etharp_send_frame(netif* interface, pbuf* frame, const eth_addr& src, const eth_addr& dest) {
    eth_hdr& header = eth_header(frame);
    header.dest = dest;
    header.src = src;
    header.type = kEthTypeIp;
    netstack_trace(kTraceFlow, "ethernet: sending %u bytes on interface %u", frame->tot_len, interface->num);
    return interface->linkoutput(interface, frame);
}

err_t etharp_set_entry(netif* interface, ip_addr_t address, const eth_addr& mac, uint8_t flags) {
    const eth_addr own_mac = mac_of(interface);
    if (!is_unicast(address, interface)) return ERR_ARG;
    ArpEntry* entry = etharp_lookup_entry(address, flags);
    if (!entry) return ERR_MEM;

    entry->is_static |= (flags & ARP_LOOKUP_STATIC) != 0;
    entry->state = ETHARP_STATE_STABLE;
    entry->mac = mac;
    entry->age = 0;
    if (const PbufPtr waiting{std::exchange(entry->q, nullptr)}) {
        etharp_send_frame(interface, waiting.get(), own_mac, mac);
    }
    return ERR_OK;
}

/// Enters the sender of an IPv4 packet, whose Ethernet header has been hidden already. Only a packet that the IP layer
/// takes in counts: the table is small and its entries stay, so any frame that merely claims a sender could fill it.
void etharp_learn_from_ip(netif* interface, const pbuf* packet, const eth_addr& source) {
    if (!ip_input_accepts(packet, interface)) return;
    const ip_addr_t sender = ip_header(packet).src;
    if (!netif_is_on_network(interface, sender)) return;
    etharp_set_entry(interface, sender, source, ARP_LOOKUP_RECYCLE | ARP_LOOKUP_STATIC);
}

bool is_constant(const pbuf* frame) {
    while (frame && frame->type == PBUF_ROM) frame = frame->next;
    return !frame;
}

/// A reference to bytes equal to the frame's that will not change; null when memory has run out.
pbuf* snapshot(pbuf* frame) {
    if (is_constant(frame)) {
        pbuf_ref(frame);
        return frame;
    }
    pbuf* copy = pbuf_alloc(PBUF_RAW, frame->tot_len, PBUF_RAM);
    if (copy) pbuf_copy(copy, frame);
    return copy;
}

err_t hold_frame(ArpEntry& entry, pbuf* frame) {
    pbuf_assert_one_packet(frame);
    pbuf* kept = snapshot(frame);
    if (!kept) return ERR_MEM;
    if (entry.q) pbuf_free(entry.q);
    entry.q = kept;
    netstack_trace(kTraceFlow, "arp: a frame waits for %s", DottedAddress(entry.address).text);
    return ERR_OK;
}

err_t send_unicast(netif* interface, pbuf* frame, ip_addr_t dest) {
    const bool is_neighbour = netif_is_on_network(interface, dest) || ip_addr_is_link_local(dest);
    const ip_addr_t next_hop = is_neighbour ? dest : interface->gw;
    if (ip_addr_is_any(next_hop)) return ERR_RTE;

    const ArpEntry& cached = arp_table[last_used];
    if (cached.state == ETHARP_STATE_STABLE && cached.address == next_hop) {
        return etharp_send_frame(interface, frame, mac_of(interface), cached.mac);
    }
    return etharp_query(interface, &next_hop, frame);
}

}  // namespace

err_t ethernet_input(pbuf* p, netif* interface) {
    PbufPtr frame(p);
    netstack_assert(interface != nullptr, "ethernet_input: an interface is given");
    if (p->len <= kEthHeaderLength || eth_header(p).type != kEthTypeIp || (interface->flags & kNetifArp) == 0) {
        netstack_trace(kTraceFlow, "ethernet: dropped a frame of %u bytes", p->tot_len);
        return ERR_OK;
    }
    const eth_addr source = eth_header(p).src;
    netstack_assert(pbuf_header(p, -kEthHeaderLength) == 0, "Can't move over header in packet");
    etharp_learn_from_ip(interface, p, source);
    return ip_input(frame.release(), interface);
}

err_t etharp_output(netif* interface, pbuf* q, const ip_addr_t* ipaddr) {
    if (pbuf_header(q, kEthHeaderLength) != 0) return ERR_BUF;
    const ip_addr_t dest = ip_addr_or_any(ipaddr);
    if (is_unicast(dest, interface)) return send_unicast(interface, q, dest);
    const eth_addr mac = ip4_addr_isbroadcast(dest, interface) ? ethbroadcast : mac_of_group(dest);
    return etharp_send_frame(interface, q, mac_of(interface), mac);
}

err_t etharp_query(netif* interface, const ip_addr_t* ipaddr, pbuf* q) {
    if (!is_unicast(ip_addr_or_any(ipaddr), interface)) return ERR_ARG;
    ArpEntry* entry = etharp_lookup_entry(*ipaddr, ARP_LOOKUP_RECYCLE);
    if (!entry) return ERR_MEM;
    if (entry->state == ETHARP_STATE_EMPTY) entry->state = ETHARP_STATE_PENDING;

    if (!q) return etharp_request(interface, ipaddr);
    if (entry->state == ETHARP_STATE_PENDING) {
        etharp_request(interface, ipaddr);
        return hold_frame(*entry, q);
    }
    last_used = index_of(entry);
    return etharp_send_frame(interface, q, mac_of(interface), entry->mac);
}

err_t etharp_request(netif*, const ip_addr_t*) {
    return ERR_RTE;
}

err_t etharp_add_static_entry_netif(netif* interface, const ip_addr_t* ipaddr, const eth_addr* ethaddr) {
    if (!interface) return ERR_RTE;
    return etharp_set_entry(interface, ip_addr_or_any(ipaddr), *ethaddr, ARP_LOOKUP_RECYCLE | ARP_LOOKUP_STATIC);
}

err_t etharp_add_static_entry(const ip_addr_t* ipaddr, const eth_addr* ethaddr) {
    return etharp_add_static_entry_netif(ip_route(ipaddr), ipaddr, ethaddr);
}

err_t etharp_remove_static_entry(const ip_addr_t* ipaddr) {
    ArpEntry* entry = etharp_lookup_entry(ip_addr_or_any(ipaddr), ARP_LOOKUP_FIND_ONLY);
    if (!entry) return ERR_MEM;
    if (entry->state != ETHARP_STATE_STABLE || !entry->is_static) return ERR_ARG;
    etharp_clear_entry(*entry);
    return ERR_OK;
}

int8_t etharp_find_addr(netif*, const ip_addr_t* ipaddr, const eth_addr** eth_ret, const ip_addr_t** ip_ret) {
    netstack_assert(eth_ret && ip_ret, "etharp_find_addr: both results have a place");
    const ArpEntry* entry = etharp_lookup_entry(ip_addr_or_any(ipaddr), ARP_LOOKUP_FIND_ONLY);
    if (!entry || entry->state != ETHARP_STATE_STABLE) return -1;
    *eth_ret = &entry->mac;
    *ip_ret = &entry->address;
    return static_cast<int8_t>(index_of(entry));
}

void etharp_tmr() {
    for (ArpEntry& entry : arp_table) {
        if (entry.state == ETHARP_STATE_EMPTY || entry.is_static) continue;
        const uint8_t lifetime = entry.state == ETHARP_STATE_PENDING ? kArpPendingTicks : kArpStableTicks;
        if (++entry.age < lifetime) continue;
        netstack_trace(kTrace, "arp: the entry for %s has expired", DottedAddress(entry.address).text);
        etharp_clear_entry(entry);
    }
}

}  // namespace vadarovozu
