#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <span>

#include "core/Chunks.h"
#include "core/DynamicVarUInt.h"

namespace vadarovozu {

/// An unsigned integer of `N` bits: a plain value that allocates nothing. Whatever is put into it is cut to `N` bits,
/// and its arithmetic wraps there.
template <unsigned N>
class varint_u {
    static_assert(N > 0, "A bit vector needs at least one bit.");

public:
    static constexpr unsigned kWidth = N;

    constexpr varint_u() = default;
    constexpr explicit varint_u(unsigned long value) { set_bits(0, 64, value); }

    /// From `count` chunks of 62 bits, the lowest first. Missing chunks are 0.
    constexpr varint_u(const unsigned long* words, unsigned count) : varint_u(fromChunks({words, count})) {}
    static constexpr varint_u fromChunks(std::span<const uint64_t> chunks) {
        return generate([&](unsigned i) { return chunked::at(chunks, i); });
    }

    static constexpr varint_u allOnes() { return ~varint_u(); }

    /// The same value, zero-extended or cut.
    template <unsigned Width>
    constexpr varint_u<Width> resized() const {
        return varint_u<Width>::fromChunks(m_chunks);
    }

    /// Overwrites the lowest `N` bits of a data word, without making a temporary.
    void copyTo(Data& word) const {
        if (word.size() == N) {  // The usual case, which needs no shifts or masks.
            word.setChunks(m_chunks);
        } else {
            copyBitsTo(word);
        }
    }
    Data toData() const {
        Data word(N);
        copyTo(word);
        return word;
    }

    // Bit access. Positions outside the vector, negative ones included, read as 0 and ignore writes. A `count` above 64
    // counts as 64.

    constexpr bool get_bit(int pos) const { return get_bits(pos, 1) != 0; }
    constexpr unsigned long get_bits(int pos, int count) const { return chunked::getBits(m_chunks, pos, count); }
    constexpr void set_bits(int pos, int count, unsigned long value) {
        chunked::setBits(m_chunks, N, pos, count, value);
    }

    constexpr bool isZero() const { return *this == varint_u(); }

    /// The position just above the leading one; 0 for the value 0.
    constexpr int bitLength() const {
        for (unsigned i = kChunkCount; i-- > 0;) {
            if (m_chunks[i] != 0) return static_cast<int>(i * chunked::kBits + std::bit_width(m_chunks[i]));
        }
        return 0;
    }

    // Shifts fill with zeros. A negative distance shifts right; `N` or more gives 0.

    constexpr varint_u& operator<<=(int distance) { return shiftLeft(distance); }
    constexpr varint_u operator<<(int distance) const { return varint_u(*this) <<= distance; }

    constexpr varint_u operator~() const {
        return generate([&](unsigned i) { return ~m_chunks[i]; });
    }
    constexpr varint_u operator&(const varint_u& other) const {
        return generate([&](unsigned i) { return m_chunks[i] & other.m_chunks[i]; });
    }
    constexpr varint_u operator+(const varint_u& other) const {
        uint64_t sum = 0;
        return generate([&](unsigned i) { return sum = m_chunks[i] + other.m_chunks[i] + (sum >> chunked::kBits); });
    }
    constexpr varint_u operator-() const { return ~*this + varint_u(1); }

    constexpr bool operator==(const varint_u& other) const { return std::is_eq(*this <=> other); }
    constexpr std::strong_ordering operator<=>(const varint_u& other) const {
        return chunked::compare(m_chunks, other.m_chunks);
    }

protected:
    /// Takes a distance wide enough for the negation of any `int`.
    constexpr varint_u& shiftLeft(int64_t distance) {
        chunked::shiftLeft(m_chunks, distance);
        clearExcessBits();
        return *this;
    }

private:
    static constexpr unsigned kChunkCount = chunked::countFor(N);

    /// The vector whose chunks, from the lowest up, are `chunkAt(index)`.
    template <class ChunkAt>
    static constexpr varint_u generate(ChunkAt chunkAt) {
        varint_u result;
        for (unsigned i = 0; i < kChunkCount; ++i) result.m_chunks[i] = chunkAt(i) & chunked::kMask;
        result.clearExcessBits();
        return result;
    }

    constexpr void clearExcessBits() { m_chunks.back() &= chunked::topMaskFor(N); }
    /// Into a word of another width. Out of line, so that a caller's usual case needs no stack for it.
    [[gnu::noinline]] void copyBitsTo(Data& word) const {
        for (unsigned i = 0; i < kChunkCount; ++i) {
            const unsigned pos = i * chunked::kBits;
            word.set_bits(pos, std::min(N - pos, chunked::kBits), m_chunks[i]);
        }
    }

    std::array<uint64_t, kChunkCount> m_chunks{};
};

/// A two's complement integer of `N` bits.
template <unsigned N>
class varint_s : private varint_u<N> {
    using Bits = varint_u<N>;

public:
    using Bits::Bits;
    using Bits::kWidth;
    constexpr explicit varint_s(const Bits& bits) : Bits(bits) {}

    using Bits::get_bit;
    using Bits::get_bits;
    using Bits::set_bits;

    constexpr const Bits& bits() const { return *this; }
    constexpr bool isNegative() const { return get_bit(N - 1); }

    /// Fills with zeros, also where a negative distance shifts right.
    constexpr varint_s& operator<<=(int distance) {
        Bits::shiftLeft(distance);
        return *this;
    }
    constexpr varint_s operator<<(int distance) const { return varint_s(*this) <<= distance; }

    /// Fills with the sign. A negative distance shifts left.
    constexpr varint_s& operator>>=(int distance) {
        if (distance > 0 && isNegative()) return *this = varint_s(~(~bits() << -distance));
        Bits::shiftLeft(-int64_t{distance});
        return *this;
    }
};

}  // namespace vadarovozu
