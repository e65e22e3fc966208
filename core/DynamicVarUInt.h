#pragma once

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <utility>

#include "core/ChunkPool.h"
#include "core/Chunks.h"
#include "core/SourceLocation.h"

namespace vadarovozu {

template <unsigned N>
class varint_u;

/// The data word of a simulation: an unsigned integer whose width is fixed when it is made.
///
/// A word of width 0 is *not-a-number*: it has not been given a value yet. It can be copied, resized, printed and
/// assigned a word; anything that needs its bits throws a `SimException`.
///
/// Arithmetic wraps at the left operand's width, and the right operand is zero-extended or cut to that width.
/// Comparisons compare the full values. Different words may be used on different threads at the same time.
class DynamicVarUInt {
public:
    /// Raw word files hold the chunks in which the bits are kept, so their size is part of that format.
    static constexpr unsigned kChunkBits = chunked::kBits;
    static constexpr uint64_t kChunkMask = chunked::kMask;

    using t_pool_wrap = ChunkPool;
    static t_pool_wrap s_pool;

    /// One bit of a constant word.
    class bit_inspector {
    public:
        bit_inspector(const DynamicVarUInt& word, unsigned pos) : m_word(word), m_pos(static_cast<int>(pos)) {}
        operator bool() const { return m_word.get_bit(m_pos); }

    private:
        const DynamicVarUInt& m_word;
        int m_pos;
    };

    /// One bit of a word, to be read or assigned.
    class bit_setter {
    public:
        bit_setter(DynamicVarUInt& word, unsigned pos) : m_word(word), m_pos(static_cast<int>(pos)) {}
        bit_setter(const bit_setter&) = default;
        operator bool() const { return m_word.get_bit(m_pos); }

        bool operator=(bool value) {
            m_word.set_bit(m_pos, value);
            return value;
        }
        bool operator=(const bit_setter& other) { return *this = static_cast<bool>(other); }

    private:
        DynamicVarUInt& m_word;
        int m_pos;
    };

    // Construction. Values are cut to the width; a width of 0 gives not-a-number.

    DynamicVarUInt() = default;
    explicit DynamicVarUInt(unsigned width);
    DynamicVarUInt(unsigned width, unsigned long value);
    /// `value` shifted left by `shift`.
    DynamicVarUInt(unsigned width, unsigned long value, unsigned shift);
    /// `other` zero-extended or cut. Not-a-number counts as 0.
    DynamicVarUInt(unsigned width, const DynamicVarUInt& other);
    DynamicVarUInt(const DynamicVarUInt& other);
    /// Leaves `other` not-a-number.
    DynamicVarUInt(DynamicVarUInt&& other) noexcept { swap(other); }

    ~DynamicVarUInt() {
        if (m_chunks) s_pool.free(m_chunkCount, m_chunks);
    }

    /// Not-a-number takes the width of `other`. Any other word keeps its own, and throws if the two differ.
    DynamicVarUInt& operator=(const DynamicVarUInt& other);
    DynamicVarUInt& operator=(unsigned long value);

    /// Exchanges widths and values, without copying a bit.
    void swap(DynamicVarUInt& other) noexcept;

    /// Exchanges the values of two words of the same width, which the caller has made sure of. Only their chunks'
    /// places change hands, which costs less than copying even a single chunk.
    void swapSameWidth(DynamicVarUInt& other) noexcept { std::swap(m_chunks, other.m_chunks); }
    friend void swap(DynamicVarUInt& a, DynamicVarUInt& b) noexcept { a.swap(b); }

    /// The width in bits.
    unsigned size() const { return m_width; }

    // Bit access. Positions outside the word, negative ones included, read as 0 and ignore writes.

    bool get_bit(int pos) const;
    void set_bit(int pos, bool value);
    bit_inspector operator[](unsigned pos) const { return {*this, pos}; }
    bit_setter operator[](unsigned pos) { return {*this, pos}; }

    /// The bits from `pos` up; a `count` above 64 counts as 64.
    uint64_t get_bits(int pos, int count) const;
    void set_bits(int pos, int count, unsigned long value);

    /// Copies any number of bits from another word, without making a temporary.
    void copyBits(unsigned pos, const DynamicVarUInt& source, unsigned sourcePos, unsigned count);

    /// Overwrites the value with as many chunks as the word holds, in its own layout, lowest first; the last must have
    /// no bit beyond the width. For the kernels' fixed-width type, which keeps its value so.
    void setChunks(std::span<const uint64_t, std::dynamic_extent> chunks) {
        requireNumeric("setChunks", VELSIM_HERE);
        std::copy_n(chunks.begin(), std::min<size_t>(chunks.size(), m_chunkCount), m_chunks);
    }

    /// A stored chunk, or one of its two 31-bit halves. An index beyond the word throws.
    uint64_t get_chunk(unsigned index) const;
    uint64_t get_half_chunk(unsigned index) const;

    /// Bits `pos` to `pos + width - 1` as a new word.
    DynamicVarUInt slice(unsigned pos, unsigned width) const;
    /// This word above `low`, in a word as wide as both.
    DynamicVarUInt cat(const DynamicVarUInt& low) const;

    // Conversions. Integers take the low bits.

    uint64_t toUInt64() const { return get_bits(0, 64); }
    int64_t toInt64() const { return static_cast<int64_t>(toUInt64()); }
    operator unsigned long() const { return toUInt64(); }
    operator unsigned int() const { return static_cast<unsigned int>(toUInt64()); }
    operator unsigned short() const { return static_cast<unsigned short>(toUInt64()); }
    operator unsigned char() const { return static_cast<unsigned char>(toUInt64()); }
    operator long() const { return toInt64(); }
    operator int() const { return static_cast<int>(toInt64()); }
    operator short() const { return static_cast<short>(toInt64()); }
    operator signed char() const { return static_cast<signed char>(toInt64()); }
    /// Whether any bit is set.
    operator bool() const;

    /// For a word of `N` bits: the same value in the kernels' fixed-width type, which shares the chunk layout.
    template <unsigned N>
    varint_u<N> toVarIntU() const {
        requireNumeric("get_chunk", VELSIM_HERE);
        return varint_u<N>::fromChunks(chunks());
    }

    // Shifts fill with zeros. A negative amount shifts the other way; the width or more gives 0.

    template <std::integral Amount>
    DynamicVarUInt& operator<<=(Amount amount) {
        requireNumeric("operator<<=", VELSIM_HERE);
        return shiftLeft(distance(amount));
    }
    template <std::integral Amount>
    DynamicVarUInt& operator>>=(Amount amount) {
        requireNumeric("operator>>=", VELSIM_HERE);
        return shiftLeft(-distance(amount));
    }
    template <std::integral Amount>
    DynamicVarUInt operator<<(Amount amount) const {
        return std::move(DynamicVarUInt(*this) <<= amount);
    }
    template <std::integral Amount>
    DynamicVarUInt operator>>(Amount amount) const {
        return std::move(DynamicVarUInt(*this) >>= amount);
    }

    // Logic and arithmetic.

    DynamicVarUInt& operator&=(const DynamicVarUInt& other);
    DynamicVarUInt& operator|=(const DynamicVarUInt& other);
    DynamicVarUInt& operator^=(const DynamicVarUInt& other);
    DynamicVarUInt& operator+=(const DynamicVarUInt& other);
    DynamicVarUInt& operator-=(const DynamicVarUInt& other);
    DynamicVarUInt& operator*=(const DynamicVarUInt& other);
    DynamicVarUInt operator&(const DynamicVarUInt& other) const;
    DynamicVarUInt operator|(const DynamicVarUInt& other) const;
    DynamicVarUInt operator^(const DynamicVarUInt& other) const;
    DynamicVarUInt operator+(const DynamicVarUInt& other) const;
    DynamicVarUInt operator-(const DynamicVarUInt& other) const;
    DynamicVarUInt operator*(const DynamicVarUInt& other) const;
    DynamicVarUInt operator~() const;
    DynamicVarUInt operator+() const;
    DynamicVarUInt operator-() const;
    DynamicVarUInt& operator++();
    DynamicVarUInt& operator--();
    DynamicVarUInt operator++(int);
    DynamicVarUInt operator--(int);

    bool operator==(const DynamicVarUInt& other) const;
    bool operator!=(const DynamicVarUInt& other) const;
    bool operator<(const DynamicVarUInt& other) const;
    bool operator<=(const DynamicVarUInt& other) const;
    bool operator>(const DynamicVarUInt& other) const;
    bool operator>=(const DynamicVarUInt& other) const;

    // Bytes and files. Reads keep the width and drop bits beyond it. The file functions return whether they succeeded.

    /// The value as little-endian bytes, zero-extended or cut to fill `bytes`.
    void toBytes(std::span<std::byte> bytes) const;
    void fromBytes(std::span<const std::byte> bytes);

    /// The raw word format: each chunk as 8 little-endian bytes, the lowest chunk first.
    bool writeBinary(std::ofstream& file) const;
    bool readBinary(std::ifstream& file);

    /// The plain format: as few little-endian bytes as hold the width.
    bool writePlainBinary(std::ofstream& file) const;
    bool readPlainBinary(std::ifstream& file);

private:
    void requireNumeric(const char* operation, SourceLocation where) const {
        if (m_width == 0) [[unlikely]] {
            throwNotANumber(operation, where.function, where.file, where.line);
        }
    }
    void requireBothNumeric(const DynamicVarUInt& other, const char* operation, SourceLocation where) const {
        requireNumeric(operation, where);
        other.requireNumeric(operation, where);
    }
    /// Takes the place's fields apart, as values that can wait in registers: a caller then builds nothing on its stack
    /// before it knows that it throws.
    [[noreturn, gnu::cold]] static void throwNotANumber(const char* operation, const char* function, const char* file,
                                                        int line);

    /// A shift amount, held to a range that can be negated and still clears the widest word.
    template <std::integral Amount>
    static int64_t distance(Amount amount) {
        constexpr int64_t kFar = int64_t{1} << 32;
        if (std::cmp_greater(+amount, kFar)) return kFar;
        return std::max(static_cast<int64_t>(amount), -kFar);
    }

    std::span<const uint64_t> chunks() const { return {m_chunks, m_chunkCount}; }
    uint64_t chunkOrZero(uint64_t index) const { return chunked::at(chunks(), index); }
    void clearExcessBits() { m_chunks[m_chunkCount - 1] &= m_topMask; }

    // None of these checks for not-a-number.
    void allocate(unsigned width);
    /// Out of line and called last, so that a caller of the inline assignment needs no stack frame for it.
    [[gnu::noinline]] DynamicVarUInt& assignOtherWidth(const DynamicVarUInt& other);
    // The same for words of three chunks or more, so that a caller of the inline assignments saves no registers for
    // the copy loop unless it needs it.
    [[gnu::noinline]] DynamicVarUInt& assignWide(const DynamicVarUInt& other);
    [[gnu::noinline]] DynamicVarUInt& assignWide(unsigned long value);
    uint64_t bitsFrom(int64_t pos) const { return chunked::bitsFrom(chunks(), pos); }
    void deposit(uint64_t pos, uint64_t count, uint64_t value) {
        chunked::deposit({m_chunks, m_chunkCount}, m_width, pos, count, value);
    }
    DynamicVarUInt& shiftLeft(int64_t distance);
    std::strong_ordering compare(const DynamicVarUInt& other) const {
        return chunked::compare(chunks(), other.chunks());
    }
    template <class Operation>
    DynamicVarUInt& transformChunks(Operation operation);
    template <class Addend>
    DynamicVarUInt& add(Addend addend, uint64_t carry);

    unsigned m_chunkCount = 0;
    unsigned m_width = 0;
    uint64_t m_topMask = 0;        ///< The bits of the last chunk that lie within the width. The others are always 0.
    uint64_t* m_chunks = nullptr;  ///< From `s_pool`; the lowest chunk first.
};

using Data = DynamicVarUInt;

/// Prints one upper-case hexadecimal digit per four bits of width, or "?" for not-a-number. The stream's flags stay.
std::ostream& operator<<(std::ostream& out, const DynamicVarUInt& word);

// What blocks do to words in every cycle is inline.

inline DynamicVarUInt& DynamicVarUInt::operator=(const DynamicVarUInt& other) {  // NOLINT(*-self-assignment)
    if (m_width != other.m_width) [[unlikely]] {
        return assignOtherWidth(other);
    }
    const size_t last = m_chunkCount - 1;
    if (last <= 1) {  // Most words have one chunk or two, which is not worth a call.
        m_chunks[0] = other.m_chunks[0];
        m_chunks[last] = other.m_chunks[last];
        return *this;
    }
    return assignWide(other);
}

inline DynamicVarUInt& DynamicVarUInt::operator=(unsigned long value) {
    requireNumeric("operator=", VELSIM_HERE);
    if (m_chunkCount > 2) return assignWide(value);
    m_chunks[0] = value & kChunkMask;
    if (m_chunkCount > 1) m_chunks[1] = value >> kChunkBits;
    clearExcessBits();
    return *this;
}

inline void DynamicVarUInt::swap(DynamicVarUInt& other) noexcept {
    std::swap(m_chunkCount, other.m_chunkCount);
    std::swap(m_width, other.m_width);
    std::swap(m_topMask, other.m_topMask);
    std::swap(m_chunks, other.m_chunks);
}

inline bool DynamicVarUInt::get_bit(int pos) const {
    requireNumeric("get_bit", VELSIM_HERE);
    return pos >= 0 && (chunkOrZero(pos / kChunkBits) >> (pos % kChunkBits) & 1) != 0;
}

inline void DynamicVarUInt::set_bit(int pos, bool value) {
    requireNumeric("set_bit", VELSIM_HERE);
    if (pos >= 0) deposit(pos, 1, value);
}

inline uint64_t DynamicVarUInt::get_bits(int pos, int count) const {
    requireNumeric("get_bits", VELSIM_HERE);
    return chunked::getBits(chunks(), pos, count);
}

inline void DynamicVarUInt::set_bits(int pos, int count, unsigned long value) {
    requireNumeric("set_bits", VELSIM_HERE);
    chunked::setBits({m_chunks, m_chunkCount}, m_width, pos, count, value);
}

}  // namespace vadarovozu
