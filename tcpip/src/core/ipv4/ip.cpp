/*
 * Moves IPv4 packets between the interfaces and TCP. ip_input owns the packet it is given: it
 * checks the header, cuts off padding, checks the addresses, has fragments joined and passes TCP
 * packets to tcp_input. Meanwhile the current_ variables describe the packet to the code that it
 * calls. On the way out, ip_output picks an interface with ip_route, and ip_output_if writes the
 * header, unless there is one already, and sends the packet whole or through ip_frag.
 */
#include "tcpip/src/core/ipv4/ip.h"

#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/inet_chksum.h"
#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/tcp_in.h"

namespace vadarovozu {

netif* current_netif = nullptr;
const ip_hdr* current_header = nullptr;
ip_addr_t current_iphdr_src{};
ip_addr_t current_iphdr_dest{};

namespace {

constexpr uint8_t kIpVersion = 4;

uint16_t next_identification = 0;

/// Publishes the packet that is being received, and withdraws it even when a callback throws.
class CurrentPacket {
public:
    // Copied by value, since the buffer is handed on to ip_reass or tcp_input before these are
    // withdrawn.
    explicit CurrentPacket(const ip_hdr& header) {
        current_iphdr_src = header.src;
        current_iphdr_dest = header.dest;
    }
    CurrentPacket(const CurrentPacket&) = delete;
    CurrentPacket& operator=(const CurrentPacket&) = delete;

    ~CurrentPacket() {
        current_netif = nullptr;
        current_header = nullptr;
        current_iphdr_src = current_iphdr_dest = ip_addr_any;
    }
};

/// What is wrong with the header at the front of a received packet; null if nothing is.
const char* header_fault(const pbuf* p) {
    if (p->len < kIpHeaderLength) return "too short for a header";
    const ip_hdr& header = ip_header(p);
    if (header.version() != kIpVersion) return "not version 4";
    // The header with its options must lie entirely in the first pbuf, since the checksum below
    // reads it as one run of bytes.
    if (header.header_length() < kIpHeaderLength || header.header_length() > p->len) return "bad header length";
    // The buffer may be longer than the packet: 40 bytes padded to Ethernet's minimum of 46 pass
    // here, and ip_input cuts them back to 40.
    if (header.total_length < header.header_length() || header.total_length > p->tot_len) return "bad total length";
    if (inet_chksum(&header, header.header_length()) != 0) return "bad checksum";
    return nullptr;
}

bool accepts(const netif* interface, ip_addr_t dest) {
    return netif_is_up(interface) && !ip_addr_is_any(interface->ip_addr) &&
           (dest == interface->ip_addr || ip4_addr_isbroadcast(dest, interface));
}

bool is_for_us(ip_addr_t dest, const netif* inp) {
    if (accepts(inp, dest)) return true;
    for (const netif* interface = netif_list; interface; interface = interface->next) {
        if (accepts(interface, dest)) return true;
    }
    return false;
}

bool is_from_one_host(const ip_hdr& header, const netif* inp) {
    return !ip4_addr_isbroadcast(header.src, inp) && !ip_addr_is_multicast(header.src);
}

bool has_acceptable_addresses(const ip_hdr& header, const netif* inp) {
    if (!is_from_one_host(header, inp)) {
        netstack_trace(kTraceFlow | kTraceWarning, "ip: dropped a packet whose source is not one host");
        return false;
    }
    if (!is_for_us(header.dest, inp)) {
        netstack_trace(kTraceFlow, "ip: dropped a packet for another host");
        return false;
    }
    return true;
}

void deliver(PbufPtr packet, netif* inp) {
    ip_debug_print(packet.get());
    current_netif = inp;
    // Taken only now, because reassembly may have returned another pbuf than the one that ip_input
    // checked.
    current_header = &ip_header(packet.get());
    if (current_header->protocol != kIpProtocolTcp) {
        netstack_trace(kTraceSerious, "ip: dropped a packet of protocol %u", current_header->protocol);
        return;
    }
    tcp_input(packet.release(), inp);
}

void write_header(pbuf* p, ip_addr_t src, ip_addr_t dest, uint8_t ttl, uint8_t tos, uint8_t proto) {
    ip_hdr& header = ip_header(p);
    header.version_and_length = kIpVersionAndPlainLength;
    header.tos = tos;
    header.total_length = p->tot_len;
    header.id = next_identification++;
    header.flags_and_offset = 0;
    header.ttl = ttl;
    header.protocol = proto;
    header.src = src;
    header.dest = dest;
    header.update_checksum();
}

}  // namespace

void ip_hdr::update_checksum() {
    // The field is among the summed bytes, so it must be 0 first. Options would not be covered;
    // write_header adds none.
    checksum = 0;
    checksum = inet_chksum(this, kIpHeaderLength);
}

// The first matching interface in list order wins. The default one serves only when none matches,
// and it must be up as well.
netif* ip_route(const ip_addr_t* dest) {
    const ip_addr_t address = ip_addr_or_any(dest);
    for (netif* interface = netif_list; interface; interface = interface->next) {
        if (netif_is_up(interface) && netif_is_on_network(interface, address)) return interface;
    }
    if (netif_default && netif_is_up(netif_default)) return netif_default;
    netstack_trace(kTraceSerious, "ip: no route to %s", DottedAddress(address).text);
    return nullptr;
}

err_t ip_input(pbuf* p, netif* inp) {
    PbufPtr packet(p);
    if (const char* fault = header_fault(p)) {
        netstack_trace(kTraceSerious, "ip: dropped a packet: %s", fault);
        return ERR_OK;
    }
    const ip_hdr& header = ip_header(p);
    pbuf_realloc(p, header.total_length);

    const CurrentPacket current(header);
    if (!has_acceptable_addresses(header, inp)) return ERR_OK;
    // The last fragment has no more-fragments flag but an offset above 0, hence both tests. Once
    // ip_reass has the buffer, header must not be used; a null result leaves nothing to deliver.
    if (header.more_fragments() || header.fragment_offset() != 0) packet.reset(ip_reass(packet.release()));
    if (packet) deliver(std::move(packet), inp);
    return ERR_OK;
}

// Makes the same checks as ip_input, but neither takes p over nor traces a refusal.
bool ip_input_accepts(const pbuf* p, const netif* inp) {
    return !header_fault(p) && is_from_one_host(ip_header(p), inp) && is_for_us(ip_header(p).dest, inp);
}

err_t ip_output_if(pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t ttl, uint8_t tos, uint8_t proto,
                   netif* interface) {
    netstack_assert(p->ref == 1, "p->ref == 1");
    // A null dest means that p already starts with a finished header, which is sent as it stands.
    if (dest) {
        if (pbuf_header(p, kIpHeaderLength) != 0) return ERR_BUF;
        write_header(p, ip_addr_is_any(ip_addr_or_any(src)) ? interface->ip_addr : *src, *dest, ttl, tos, proto);
    }
    ip_debug_print(p);

    const ip_addr_t to = ip_header(p).dest;
    // The limit includes the header, and an MTU of 0 means no limit. With 1500, a packet of 1500
    // bytes goes out whole and one of 1501 is fragmented.
    if (interface->mtu != 0 && p->tot_len > interface->mtu) return ip_frag(p, interface, &to);
    return interface->output(interface, p, &to);
}

err_t ip_output(pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t ttl, uint8_t tos, uint8_t proto) {
    const ip_addr_t to = dest ? *dest : ip_header(p).dest;
    netif* interface = ip_route(&to);
    // Hands on dest rather than the address used for routing: a null must stay null, or a second
    // header would be written before the first.
    return interface ? ip_output_if(p, src, dest, ttl, tos, proto, interface) : ERR_RTE;
}

void ip_debug_print(const pbuf* p) {
    if (!netstack_tracing(kTrace)) return;
    const ip_hdr& header = ip_header(p);
    netstack_trace(kTrace, "ip: %s > %s, protocol %u, length %u (header %u), id %u, offset %u%s, ttl %u, tos %u",
                   DottedAddress(header.src).text, DottedAddress(header.dest).text, header.protocol,
                   uint16_t{header.total_length}, header.header_length(), uint16_t{header.id}, header.fragment_offset(),
                   header.more_fragments() ? "+" : "", header.ttl, header.tos);
}

}  // namespace vadarovozu
