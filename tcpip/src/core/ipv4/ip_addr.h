#pragma once

#include <cstdint>

#include "tcpip/src/core/byte_order.h"

namespace vadarovozu {

struct netif;

/// An IPv4 address, in network byte order. 0 stands for "any" or "not set".
struct ip_addr_t {
    uint32_t addr;

    bool operator==(const ip_addr_t&) const = default;
};

extern const ip_addr_t ip_addr_any;
extern const ip_addr_t ip_addr_broadcast;

/// The address a.b.c.d.
constexpr ip_addr_t ip_addr_of(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {netstack_htonl(uint32_t{a} << 24 | uint32_t{b} << 16 | uint32_t{c} << 8 | d)};
}

/// Wherever the stack takes an address by pointer, null means 0.
constexpr ip_addr_t ip_addr_or_any(const ip_addr_t* address) {
    return address ? *address : ip_addr_t{};
}

constexpr bool ip_addr_is_any(ip_addr_t address) {
    return address.addr == 0;
}

constexpr bool ip_addr_same_network(ip_addr_t a, ip_addr_t b, ip_addr_t netmask) {
    return ((a.addr ^ b.addr) & netmask.addr) == 0;
}

constexpr bool ip_addr_is_multicast(ip_addr_t address) {
    return ip_addr_same_network(address, ip_addr_of(224, 0, 0, 0), ip_addr_of(240, 0, 0, 0));
}

constexpr bool ip_addr_is_link_local(ip_addr_t address) {
    return ip_addr_same_network(address, ip_addr_of(169, 254, 0, 0), ip_addr_of(255, 255, 0, 0));
}

/// True for all ones, for 0, and for the subnet's broadcast address if the interface can broadcast.
bool ip4_addr_isbroadcast(ip_addr_t address, const netif* interface);

/// Whether the mask is a run of ones followed by zeros only.
bool ip4_addr_netmask_valid(ip_addr_t netmask);

/// Reads one to four numbers separated by dots, each decimal, octal or hexadecimal as in C. The last one fills
/// all the bytes that are left. `address` may be null.
bool ipaddr_aton(const char* text, ip_addr_t* address);

/// As `ipaddr_aton`, but answers the address, or all ones for a bad text.
uint32_t ipaddr_addr(const char* text);

/// Writes the dotted form into `buffer` and returns that; null if it does not fit.
char* ipaddr_ntoa_r(const ip_addr_t* address, char* buffer, int length);

/// The dotted form, in a buffer that the next call overwrites.
char* ipaddr_ntoa(const ip_addr_t* address);

/// The dotted form as a value, for traces that name several addresses: `DottedAddress(address).text`.
struct DottedAddress {
    explicit DottedAddress(ip_addr_t address) { ipaddr_ntoa_r(&address, text, sizeof text); }

    char text[sizeof "255.255.255.255"];
};

}  // namespace vadarovozu
