#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vadarovozu {

static_assert(std::endian::native == std::endian::little);

constexpr uint16_t netstack_htons(uint16_t value) {
    return __builtin_bswap16(value);
}

constexpr uint16_t netstack_ntohs(uint16_t value) {
    return netstack_htons(value);
}

constexpr uint32_t netstack_htonl(uint32_t value) {
    return __builtin_bswap32(value);
}

constexpr uint32_t netstack_ntohl(uint32_t value) {
    return netstack_htonl(value);
}

/// A field of a packet header that reads and assigns like a `T`, at whatever address the packet lies.
/// It keeps the bytes as they are, which is right for addresses and checksums.
template <typename T>
class Unaligned {
public:
    operator T() const {
        T value;
        std::memcpy(&value, m_bytes, sizeof m_bytes);
        return value;
    }

    Unaligned& operator=(T value) {
        std::memcpy(m_bytes, &value, sizeof m_bytes);
        return *this;
    }

private:
    // Also holds pointers, whose size the analyser would take for a slip.
    unsigned char m_bytes[sizeof(T)];  // NOLINT(bugprone-sizeof-expression)
};

/// A number in a packet header: in network order there, in host order to whoever reads or assigns it.
template <typename T>
class BigEndian {
public:
    operator T() const { return swapped(m_stored); }

    BigEndian& operator=(T value) {
        m_stored = swapped(value);
        return *this;
    }

private:
    static uint16_t swapped(uint16_t value) { return netstack_htons(value); }
    static uint32_t swapped(uint32_t value) { return netstack_htonl(value); }

    Unaligned<T> m_stored;
};

}  // namespace vadarovozu
