#include "tcpip/src/core/ipv4/ip_addr.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "tcpip/src/core/netif.h"

namespace vadarovozu {

const ip_addr_t ip_addr_any{0};
const ip_addr_t ip_addr_broadcast{UINT32_MAX};

namespace {

constexpr std::string_view kWhiteSpace = " \f\n\r\t\v";

/// Takes a number, written as in C, off the front of `text`.
std::optional<uint32_t> take_number(std::string_view& text) {
    const bool hexadecimal = text.starts_with("0x") || text.starts_with("0X");
    const int base = hexadecimal ? 16 : text.starts_with('0') ? 8 : 10;
    if (hexadecimal) text.remove_prefix(2);

    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    text.remove_prefix(end - text.data());
    const bool bare_prefix = hexadecimal && error == std::errc::invalid_argument;  // Counts as 0.
    return error == std::errc{} || bare_prefix ? std::optional(value) : std::nullopt;
}

/// The address in host order.
std::optional<uint32_t> parse_address(std::string_view text) {
    uint32_t leading_bytes = 0;
    for (int bits_left = 32; bits_left > 0; bits_left -= 8) {
        const std::optional<uint32_t> number = take_number(text);
        if (!number) break;
        if (!text.starts_with('.')) {
            const bool ends_here = text.empty() || kWhiteSpace.find(text.front()) != std::string_view::npos;
            if (!ends_here || uint64_t{*number} >> bits_left != 0) break;
            return leading_bytes | *number;
        }
        if (*number > UINT8_MAX) break;
        leading_bytes |= *number << (bits_left - 8);
        text.remove_prefix(1);
    }
    return std::nullopt;
}

}  // namespace

bool ip4_addr_isbroadcast(ip_addr_t address, const netif* interface) {
    if (address == ip_addr_broadcast || ip_addr_is_any(address)) return true;
    if ((interface->flags & kNetifBroadcast) == 0 || address == interface->ip_addr) return false;
    return netif_is_on_network(interface, address) && (address.addr | interface->netmask.addr) == UINT32_MAX;
}

bool ip4_addr_netmask_valid(ip_addr_t netmask) {
    const uint32_t bits = netstack_ntohl(netmask.addr);
    return std::countl_one(bits) == std::popcount(bits);
}

bool ipaddr_aton(const char* text, ip_addr_t* address) {
    const std::optional<uint32_t> parsed = parse_address(text);
    if (parsed && address) address->addr = netstack_htonl(*parsed);
    return parsed.has_value();
}

uint32_t ipaddr_addr(const char* text) {
    ip_addr_t address = ip_addr_broadcast;
    ipaddr_aton(text, &address);
    return address.addr;
}

char* ipaddr_ntoa_r(const ip_addr_t* address, char* buffer, int length) {
    if (length <= 0) return nullptr;
    const uint32_t value = netstack_ntohl(ip_addr_or_any(address).addr);
    const int needed =
        std::snprintf(buffer, length, "%u.%u.%u.%u", value >> 24, value >> 16 & 0xFF, value >> 8 & 0xFF, value & 0xFF);
    return needed < length ? buffer : nullptr;
}

char* ipaddr_ntoa(const ip_addr_t* address) {
    static char text[sizeof(DottedAddress::text)];
    return ipaddr_ntoa_r(address, text, sizeof text);
}

}  // namespace vadarovozu
