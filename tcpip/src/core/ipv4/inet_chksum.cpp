#include "tcpip/src/core/ipv4/inet_chksum.h"

#include <algorithm>
#include <cstring>

#include "tcpip/src/core/diagnostics.h"

// A ones'-complement sum comes out the same whatever the size and the byte order of the words that are added. So
// the bytes are summed as the processor's own words, and the result lies in memory in network order.

namespace vadarovozu {
namespace {

constexpr size_t kLongestPartialRemainder = 0x7FFE;

/// The same sum in fewer bits.
uint64_t add_halves(uint64_t sum, int half_bits) {
    return (sum >> half_bits) + (sum & ((uint64_t{1} << half_bits) - 1));
}

uint16_t checksum_of(uint64_t sum) {
    while (sum > UINT16_MAX) sum = add_halves(sum, 16);
    return static_cast<uint16_t>(~sum);
}

template <typename Word>
Word take(const uint8_t*& bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    bytes += sizeof word;
    return word;
}

/// Leaves the upper bits of the result free for further additions.
uint64_t sum_bytes(const uint8_t* bytes, size_t length) {
    uint64_t sum = 0;
    uint64_t carries = 0;
#pragma GCC unroll 8
    for (size_t words = length / sizeof(uint64_t); words > 0; --words) {
        const auto word = take<uint64_t>(bytes);
        sum += word;
        carries += sum < word ? 1 : 0;
    }
    sum = add_halves(sum, 32) + carries;
    if ((length & sizeof(uint32_t)) != 0) sum += take<uint32_t>(bytes);
    if ((length & sizeof(uint16_t)) != 0) sum += take<uint16_t>(bytes);
    if ((length & sizeof(uint8_t)) != 0) sum += take<uint8_t>(bytes);
    return sum;
}

/// Sums up a run of bytes that comes in pieces of any length.
class RunningSum {
public:
    void add(const uint8_t* bytes, size_t length) {
        const uint64_t piece = sum_bytes(bytes, length);
        // After an odd number of bytes, each belongs into the other half of its 16-bit word.
        m_sum += m_odd ? piece << 8 : piece;
        m_odd ^= length % 2 != 0;
    }

    uint64_t value() const { return m_sum; }

private:
    uint64_t m_sum = 0;
    bool m_odd = false;
};

uint64_t sum_chain(const pbuf* p) {
    RunningSum sum;
    for (; p; p = p->next) sum.add(pbuf_bytes(p), p->len);
    return sum.value();
}

uint64_t sum_pseudo_header(const ip_addr_t* src, const ip_addr_t* dest, uint8_t proto, uint16_t proto_len) {
    return uint64_t{ip_addr_or_any(src).addr} + ip_addr_or_any(dest).addr + netstack_htons(proto) +
           netstack_htons(proto_len);
}

}  // namespace

uint16_t inet_chksum(const void* data, uint16_t length) {
    return checksum_of(sum_bytes(static_cast<const uint8_t*>(data), length));
}

uint16_t inet_chksum_pbuf(const pbuf* p) {
    return checksum_of(sum_chain(p));
}

uint16_t inet_chksum_pseudo(const pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t proto,
                            uint16_t proto_len) {
    return checksum_of(sum_chain(p) + sum_pseudo_header(src, dest, proto, proto_len));
}

uint16_t inet_chksum_pseudo_partial(const pbuf* p, const ip_addr_t* src, const ip_addr_t* dest, uint8_t proto,
                                    uint16_t proto_len, uint16_t covered_len) {
    RunningSum sum;
    for (size_t remaining = covered_len; p && remaining > 0; p = p->next) {
        const size_t length = std::min<size_t>(p->len, remaining);
        sum.add(pbuf_bytes(p), length);
        remaining -= length;
        netstack_assert(remaining <= kLongestPartialRemainder, "delete me");
    }
    return checksum_of(sum.value() + sum_pseudo_header(src, dest, proto, proto_len));
}

}  // namespace vadarovozu
