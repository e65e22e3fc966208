#pragma once

// TCP's header (RFC 793), and the arithmetic of its sequence numbers, which wrap.

#include <cstdint>

#include "tcpip/src/core/byte_order.h"

namespace vadarovozu {

constexpr uint16_t kTcpHeaderLength = 20;  ///< Without options.

constexpr uint8_t kTcpFin = 0x01;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpRst = 0x04;
constexpr uint8_t kTcpPsh = 0x08;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint8_t kTcpUrg = 0x20;
constexpr uint8_t kTcpFlagMask = 0x3F;

constexpr uint8_t kTcpOptionEnd = 0;
constexpr uint8_t kTcpOptionPadding = 1;
constexpr uint8_t kTcpOptionMss = 2;
constexpr uint8_t kTcpMssOptionLength = 4;

/// The header as it lies in a packet, at any address.
struct [[gnu::may_alias]] tcp_hdr {
    BigEndian<uint16_t> src;
    BigEndian<uint16_t> dest;
    BigEndian<uint32_t> seqno;
    BigEndian<uint32_t> ackno;
    uint8_t data_offset;  ///< In words, in the upper four bits.
    uint8_t flags;
    BigEndian<uint16_t> window;
    Unaligned<uint16_t> checksum;
    BigEndian<uint16_t> urgent;

    /// In bytes, options included.
    uint16_t header_length() const { return (data_offset >> 4) * 4; }
    void set_header_length(uint16_t bytes) { data_offset = static_cast<uint8_t>(bytes / 4 << 4); }

    /// Whether any of these flags is set.
    bool has(uint8_t some_flags) const { return (flags & some_flags) != 0; }
    void set(uint8_t some_flags) { flags |= some_flags; }
    void clear(uint8_t some_flags) { flags &= static_cast<uint8_t>(~some_flags); }
};
static_assert(sizeof(tcp_hdr) == kTcpHeaderLength && alignof(tcp_hdr) == 1);

constexpr bool seq_before(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

constexpr bool seq_after(uint32_t a, uint32_t b) {
    return seq_before(b, a);
}

constexpr uint32_t seq_later_of(uint32_t a, uint32_t b) {
    return seq_before(a, b) ? b : a;
}

/// Whether `x` is one of the `count` numbers from `first` on.
constexpr bool seq_among(uint32_t x, uint32_t first, uint32_t count) {
    return x - first < count;
}

}  // namespace vadarovozu
