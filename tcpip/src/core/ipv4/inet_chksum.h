#pragma once

// The Internet checksum (RFC 1071). Results are in network order, to be stored into a header as they are.
// Over bytes that include their own valid checksum they are 0.

#include <cstdint>

#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tcpip/src/core/pbuf.h"

namespace vadarovozu {

uint16_t inet_chksum(const void* data, uint16_t length);

/// Over a whole chain, wherever it is cut.
uint16_t inet_chksum_pbuf(const pbuf* p);

/// Over a whole chain and the pseudo header made of the other arguments.
uint16_t inet_chksum_pseudo(const pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t proto,
                            uint16_t proto_len);

/// Over the first `covered_len` bytes of a chain and the pseudo header.
uint16_t inet_chksum_pseudo_partial(const pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t proto,
                                    uint16_t proto_len, uint16_t covered_len);

}  // namespace vadarovozu
