/*
 * Implements words of any width as arrays of 62-bit chunks in 64-bit integers. Nearly all
 * arithmetic and logic runs through `transformChunks`, which masks each chunk and then clears the
 * bits beyond the width; the code that writes chunks directly must keep both rules itself, because
 * comparisons, carries and raw files rely on them. Public operations check for not-a-number where
 * they need bits, and the private helpers leave that to them. Byte conversion regroups the 62-bit
 * chunks into 64-bit words, and the plain file format builds on it.
 */
#include "core/DynamicVarUInt.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/SimException.h"

namespace vadarovozu {
namespace {

static_assert(std::endian::native == std::endian::little, "Chunks go to files and byte buffers as they lie in memory.");

__extension__ using Product = unsigned __int128;

constexpr unsigned kHalfChunkBits = Data::kChunkBits / 2;

/// How far the border of 64-bit words moves within the chunks from one word to the next.
constexpr unsigned kDriftPerWord = 64 - Data::kChunkBits;

/// So many 64-bit words fill one more chunks exactly. Within such a group the border lies at a fixed place for each
/// word, so that the conversions below shift by constants.
constexpr unsigned kGroupWords = Data::kChunkBits / kDriftPerWord;
using GroupPositions = std::make_integer_sequence<unsigned, kGroupWords>;

/// Runs `step(std::integral_constant<unsigned, J>())` for J from 0 up to `count` - 1, at most a group.
template <unsigned... J, class Step>
[[gnu::always_inline]] inline void forGroupPositions(std::integer_sequence<unsigned, J...>, unsigned count, Step step) {
    (void)((J < count && (step(std::integral_constant<unsigned, J>()), true)) && ...);
}

/// Converts `count` words of a group to the chunks that start at `to`, and returns the bits left for the next chunk.
[[gnu::always_inline]] inline uint64_t wordsToChunks(const std::byte* from, uint64_t* to, unsigned count) {
    // Word `j` starts 2`j` bits into chunk `j`. Its low bits fill that chunk above the pending
    // ones, and its top 2`j` + 2 bits wait for the next chunk. After a full group of 31 words, 62
    // bits are pending, which is exactly the 32nd chunk.
    uint64_t pending = 0;
    forGroupPositions(GroupPositions(), count, [&](auto position) {
        constexpr unsigned j = decltype(position)::value;
        uint64_t word = 0;
        std::memcpy(&word, from + 8 * j, sizeof word);
        to[j] = (pending | word << (kDriftPerWord * j)) & Data::kChunkMask;
        pending = word >> (Data::kChunkBits - kDriftPerWord * j);
    });
    return pending;
}

/// The reverse, for `count` words of a group. It reads one chunk beyond the last word's first.
[[gnu::always_inline]] inline void chunksToWords(const uint64_t* from, std::byte* to, unsigned count) {
    forGroupPositions(GroupPositions(), count, [&](auto position) {
        constexpr unsigned j = decltype(position)::value;
        // The first term gives the low 62 - 2`j` bits and the next chunk gives the rest. For `j` =
        // 30 that is 2 bits from chunk 30 and all 62 from chunk 31.
        const uint64_t word = from[j] >> (kDriftPerWord * j) | from[j + 1] << (Data::kChunkBits - kDriftPerWord * j);
        std::memcpy(to + 8 * j, &word, sizeof word);
    });
}

size_t plainByteCount(const Data& word) {
    // Widened before the addition, so that adding 7 cannot wrap. A width of 100 needs 13 bytes.
    return (size_t{word.size()} + 7) / 8;
}

bool writeAll(std::ofstream& file, std::span<const std::byte> bytes) {
    return file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes)).good();
}

bool readAll(std::ifstream& file, std::span<std::byte> bytes) {
    return file.read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes)).gcount() == std::ssize(bytes);
}

}  // namespace

// Constant initialization makes the pool ready before any constructor of a static object runs, so
// such objects may hold words.
constinit DynamicVarUInt::t_pool_wrap DynamicVarUInt::s_pool;

/// Replaces each chunk, from the lowest up, by `operation(index)`.
template <class Operation>
DynamicVarUInt& DynamicVarUInt::transformChunks(Operation operation) {
    // The operation sees chunk `i` before it is replaced, so a word may be its own operand, as in
    // `a += a`. The rising order also lets `add` hand its carry on.
    for (size_t i = 0; i < m_chunkCount; ++i) m_chunks[i] = operation(i) & kChunkMask;
    if (m_chunkCount > 0) clearExcessBits();
    return *this;
}

/// Adds `carry` and the number whose chunks `addend(index)` gives.
template <class Addend>
DynamicVarUInt& DynamicVarUInt::add(Addend addend, uint64_t carry) {
    return transformChunks([&](size_t i) {
        // Two 62-bit chunks and a carry of at most 1 stay below 2^63, so the sum cannot overflow.
        // Bit 62 is the next carry, and `transformChunks` masks it off the stored chunk.
        const uint64_t sum = m_chunks[i] + addend(i) + carry;
        carry = sum >> kChunkBits;
        return sum;
    });
}

// Construction

DynamicVarUInt::DynamicVarUInt(unsigned width) : DynamicVarUInt(width, 0UL) {}

DynamicVarUInt::DynamicVarUInt(unsigned width, unsigned long value) {
    allocate(width);
    // Assigning an integer to not-a-number throws, so a width of 0 must skip it.
    if (width > 0) *this = value;
}

DynamicVarUInt::DynamicVarUInt(unsigned width, unsigned long value, unsigned shift) : DynamicVarUInt(width) {
    deposit(shift, 64, value);
}

DynamicVarUInt::DynamicVarUInt(unsigned width, const DynamicVarUInt& other) {
    allocate(width);
    transformChunks([&](size_t i) { return other.chunkOrZero(i); });
}

DynamicVarUInt::DynamicVarUInt(const DynamicVarUInt& other) {
    allocate(other.m_width);
    *this = other;
}

/// Gives a not-a-number word a width, and chunks that the caller must fill.
void DynamicVarUInt::allocate(unsigned width) {
    // Without chunks the pointer stays null, and the destructor has nothing to give back. A word
    // that already holds chunks must not come here, as its pointer would be overwritten. For a
    // width of 100 the word gets two chunks, with 38 bits used in the second.
    if (width == 0) return;
    const unsigned chunkCount = chunked::countFor(width);
    m_chunks = s_pool.alloc(chunkCount);
    m_chunkCount = chunkCount;
    m_width = width;
    m_topMask = chunked::topMaskFor(width);
}

DynamicVarUInt& DynamicVarUInt::assignOtherWidth(const DynamicVarUInt& other) {
    if (m_width != 0) {
        VELSIM_THROW("When assigning to a DynamicVarUInt LHS(%1%) != RHS(%2%)", m_width, other.m_width);
    }
    // The widths are equal from here on, so the assignment below copies the chunks and does not
    // come back to this method.
    allocate(other.m_width);
    return *this = other;
}

DynamicVarUInt& DynamicVarUInt::assignWide(const DynamicVarUInt& other) {
    // Not-a-number assigned to not-a-number also arrives here, because the inline operator's chunk
    // count minus 1 wraps to a large number. The count of 0 then copies nothing.
    if (this != &other) std::copy_n(other.m_chunks, m_chunkCount, m_chunks);
    return *this;
}

DynamicVarUInt& DynamicVarUInt::assignWide(unsigned long value) {
    m_chunks[0] = value & kChunkMask;
    m_chunks[1] = value >> kChunkBits;
    std::fill_n(m_chunks + 2, m_chunkCount - 2, 0);
    clearExcessBits();
    return *this;
}

void DynamicVarUInt::throwNotANumber(const char* operation, const char* function, const char* file, int line) {
    const SourceLocation where{.function = function, .file = file, .line = line};
    throwFormatted(where, "Cannot perform operations on not-a-number DynamicVarUInt instance at line %1% in %2%().",
                   where.line, operation);
}

// Bit access

void DynamicVarUInt::copyBits(unsigned pos, const DynamicVarUInt& source, unsigned sourcePos, unsigned count) {
    requireNumeric("set_bits", VELSIM_HERE);
    source.requireNumeric("get_bits", VELSIM_HERE);
    const int64_t toSource = int64_t{sourcePos} - pos;
    // Computed in 64 bits, so that `pos + count` cannot wrap, and cut to this word's width. A
    // `pos` beyond the width leaves the loop with nothing to do.
    const uint64_t end = std::min<uint64_t>(uint64_t{pos} + count, m_width);
    for (uint64_t at = pos; at < end;) {
        // Each piece ends at a chunk border of the destination, whatever the source's alignment.
        // Copying 70 bits to position 60 takes 2 bits, then a whole chunk of 62, then 6.
        const uint64_t taken = std::min(end - at, kChunkBits - at % kChunkBits);
        const uint64_t bits = source.bitsFrom(static_cast<int64_t>(at) + toSource);
        if (taken == kChunkBits) {
            // A whole chunk is taken only when it lies below `end`, and so within the width. No
            // excess bits can arise here.
            m_chunks[at / kChunkBits] = bits & kChunkMask;
        } else {
            deposit(at, taken, bits);
        }
        at += taken;
    }
}

uint64_t DynamicVarUInt::get_chunk(unsigned index) const {
    requireNumeric("get_chunk", VELSIM_HERE);
    if (index >= m_chunkCount) VELSIM_THROW("Chunk %1% lies outside a DynamicVarUInt of %2% bits.", index, m_width);
    return m_chunks[index];
}

uint64_t DynamicVarUInt::get_half_chunk(unsigned index) const {
    requireNumeric("get_half_chunk", VELSIM_HERE);
    // Even indices are lower halves and odd ones upper halves: index 3 is the upper half of chunk
    // 1, bits 93 to 123 of the word.
    return get_chunk(index / 2) >> (index % 2 * kHalfChunkBits) & lowBits(kHalfChunkBits);
}

DynamicVarUInt DynamicVarUInt::slice(unsigned pos, unsigned width) const {
    requireNumeric("operator>>=", VELSIM_HERE);
    DynamicVarUInt result;
    result.allocate(width);
    // Chunk `i` of the result starts 62`i` bits above `pos`. `slice(10, 100)` reads from bits 10
    // and 72, and the second chunk is then cut to 38 bits. Bits beyond this word read as 0.
    result.transformChunks([&](size_t i) { return bitsFrom(static_cast<int64_t>(pos + i * kChunkBits)); });
    return result;
}

DynamicVarUInt DynamicVarUInt::cat(const DynamicVarUInt& low) const {
    // Both halves are resized first, so one that is not-a-number just contributes no bits.
    const unsigned width = m_width + low.m_width;
    // A 4-bit A with an 8-bit 5C below it becomes 00A, then A00, then A5C. If both halves are
    // not-a-number, the width is 0 and the shift throws.
    DynamicVarUInt result(width, *this);
    result <<= low.m_width;
    result |= DynamicVarUInt(width, low);
    return result;
}

DynamicVarUInt::operator bool() const {
    requireNumeric("operator bool", VELSIM_HERE);
    return std::any_of(m_chunks, m_chunks + m_chunkCount, [](uint64_t chunk) { return chunk != 0; });
}

/// A negative distance shifts right.
DynamicVarUInt& DynamicVarUInt::shiftLeft(int64_t distance) {
    chunked::shiftLeft({m_chunks, m_chunkCount}, distance);
    // A left shift can move bits past the width within the last chunk. This needs at least one
    // chunk, which the shift operators ensure by their check.
    clearExcessBits();
    return *this;
}

// Logic and arithmetic

DynamicVarUInt& DynamicVarUInt::operator&=(const DynamicVarUInt& other) {
    requireBothNumeric(other, "operator&=", VELSIM_HERE);
    // A narrower right operand reads as 0 above its width, so those bits of this word are cleared
    // here, while `|=` and `^=` keep them.
    return transformChunks([&](size_t i) { return m_chunks[i] & other.chunkOrZero(i); });
}

DynamicVarUInt& DynamicVarUInt::operator|=(const DynamicVarUInt& other) {
    requireBothNumeric(other, "operator|=", VELSIM_HERE);
    return transformChunks([&](size_t i) { return m_chunks[i] | other.chunkOrZero(i); });
}

DynamicVarUInt& DynamicVarUInt::operator^=(const DynamicVarUInt& other) {
    requireBothNumeric(other, "operator^=", VELSIM_HERE);
    return transformChunks([&](size_t i) { return m_chunks[i] ^ other.chunkOrZero(i); });
}

DynamicVarUInt& DynamicVarUInt::operator+=(const DynamicVarUInt& other) {
    requireBothNumeric(other, "operator+=", VELSIM_HERE);
    return add([&](size_t i) { return other.chunkOrZero(i); }, 0);
}

DynamicVarUInt& DynamicVarUInt::operator-=(const DynamicVarUInt& other) {
    // Subtraction adds the negation, and reports a missing operand as those two steps would.
    other.requireNumeric("operator-", VELSIM_HERE);
    requireNumeric("operator+=", VELSIM_HERE);
    // Adds the complement and 1. The mask keeps the addend to 62 bits, without which the sum in
    // `add` could overflow. For 8-bit words, 5 - 7 adds F8 and 1 to 5 and gives FE.
    return add([&](size_t i) { return ~other.chunkOrZero(i) & kChunkMask; }, 1);
}

DynamicVarUInt DynamicVarUInt::operator*(const DynamicVarUInt& other) const {
    requireBothNumeric(other, "operator*", VELSIM_HERE);
    // A separate, zeroed result, because the products accumulate in it while both operands are
    // still being read.
    DynamicVarUInt result(m_width);
    for (size_t i = 0; i < m_chunkCount; ++i) {
        Product sum = 0;
        // Products from chunk `m_chunkCount` up are skipped, since they lie beyond the width and
        // the result wraps there.
        for (size_t j = 0; i + j < m_chunkCount; ++j) {
            // Cannot overflow: the largest product plus the largest stored chunk and the largest
            // carry is 2^124 - 1. What remains after the shift therefore fits in a chunk again.
            sum += Product{m_chunks[i]} * other.chunkOrZero(j) + result.m_chunks[i + j];
            result.m_chunks[i + j] = static_cast<uint64_t>(sum) & kChunkMask;
            sum >>= kChunkBits;
        }
    }
    result.clearExcessBits();
    return result;
}

DynamicVarUInt& DynamicVarUInt::operator*=(const DynamicVarUInt& other) {
    return *this = *this * other;
}

DynamicVarUInt DynamicVarUInt::operator&(const DynamicVarUInt& other) const {
    // The compound operator returns an lvalue reference, from which a plain return would copy. The
    // move takes over the temporary's chunks instead, before the temporary is destroyed; the
    // operators below do the same.
    return std::move(DynamicVarUInt(*this) &= other);
}

DynamicVarUInt DynamicVarUInt::operator|(const DynamicVarUInt& other) const {
    return std::move(DynamicVarUInt(*this) |= other);
}

DynamicVarUInt DynamicVarUInt::operator^(const DynamicVarUInt& other) const {
    return std::move(DynamicVarUInt(*this) ^= other);
}

DynamicVarUInt DynamicVarUInt::operator+(const DynamicVarUInt& other) const {
    return std::move(DynamicVarUInt(*this) += other);
}

DynamicVarUInt DynamicVarUInt::operator-(const DynamicVarUInt& other) const {
    return std::move(DynamicVarUInt(*this) -= other);
}

DynamicVarUInt DynamicVarUInt::operator~() const {
    requireNumeric("operator~", VELSIM_HERE);
    DynamicVarUInt result(*this);
    result.transformChunks([&](size_t i) { return ~m_chunks[i]; });
    return result;
}

DynamicVarUInt DynamicVarUInt::operator+() const {
    requireNumeric("operator+", VELSIM_HERE);
    return *this;
}

DynamicVarUInt DynamicVarUInt::operator-() const {
    requireNumeric("operator-", VELSIM_HERE);
    // Complement plus 1: an 8-bit 1 becomes FE, then FF. For 0 the increment wraps back to 0.
    return std::move(++~*this);
}

DynamicVarUInt& DynamicVarUInt::operator++() {
    requireNumeric("operator++", VELSIM_HERE);
    return add([](size_t) { return uint64_t{0}; }, 1);
}

DynamicVarUInt& DynamicVarUInt::operator--() {
    requireNumeric("operator+=", VELSIM_HERE);
    // Adding all ones subtracts 1 modulo the width. A lowest chunk of 5 becomes 4 and carries 1,
    // which leaves the chunks above unchanged; a lowest chunk of 0 carries nothing, so the next
    // chunk is lowered as well.
    return add([](size_t) { return kChunkMask; }, 0);
}

DynamicVarUInt DynamicVarUInt::operator++(int) {
    DynamicVarUInt old(*this);
    ++*this;
    return old;
}

DynamicVarUInt DynamicVarUInt::operator--(int) {
    DynamicVarUInt old(*this);
    --*this;
    return old;
}

// Comparisons

bool DynamicVarUInt::operator==(const DynamicVarUInt& other) const {
    // Each comparison makes its own check, so that the exception names the operator that was used.
    requireBothNumeric(other, "operator==", VELSIM_HERE);
    return std::is_eq(compare(other));
}

bool DynamicVarUInt::operator!=(const DynamicVarUInt& other) const {
    requireBothNumeric(other, "operator!=", VELSIM_HERE);
    return std::is_neq(compare(other));
}

bool DynamicVarUInt::operator<(const DynamicVarUInt& other) const {
    requireBothNumeric(other, "operator<", VELSIM_HERE);
    return std::is_lt(compare(other));
}

bool DynamicVarUInt::operator<=(const DynamicVarUInt& other) const {
    requireBothNumeric(other, "operator<=", VELSIM_HERE);
    return std::is_lteq(compare(other));
}

bool DynamicVarUInt::operator>(const DynamicVarUInt& other) const {
    requireBothNumeric(other, "operator>", VELSIM_HERE);
    return std::is_gt(compare(other));
}

bool DynamicVarUInt::operator>=(const DynamicVarUInt& other) const {
    requireBothNumeric(other, "operator>=", VELSIM_HERE);
    return std::is_gteq(compare(other));
}

// Bytes and files

void DynamicVarUInt::toBytes(std::span<std::byte> bytes) const {
    // Only words that lie wholly within both the buffer and the width take the fast path. This
    // also guarantees the extra chunk that `chunksToWords` reads, as the last word's top bits are
    // in it.
    const size_t wholeWords = std::min<size_t>(bytes.size() / 8, m_width / 64);
    const uint64_t* chunk = m_chunks;
    std::byte* to = bytes.data();
    size_t left = wholeWords;
    // A group turns 32 chunks into 31 words, or 248 bytes, after which word and chunk borders
    // coincide again.
    for (; left >= kGroupWords; left -= kGroupWords, chunk += kGroupWords + 1, to += 8 * kGroupWords) {
        chunksToWords(chunk, to, kGroupWords);
    }
    chunksToWords(chunk, to, static_cast<unsigned>(left));
    // The remaining bytes are read one at a time. A 100-bit word in 16 bytes has one whole word;
    // byte 12 then holds the top 4 bits, and bytes 13 to 15 are 0.
    for (size_t i = 8 * wholeWords; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>(bitsFrom(static_cast<int64_t>(8 * i)));
    }
}

void DynamicVarUInt::fromBytes(std::span<const std::byte> bytes) {
    const size_t wholeWords = std::min<size_t>(bytes.size() / 8, m_width / 64);
    uint64_t* chunk = m_chunks;
    const std::byte* from = bytes.data();
    size_t left = wholeWords;
    for (; left >= kGroupWords; left -= kGroupWords, chunk += kGroupWords + 1, from += 8 * kGroupWords) {
        // The group's pending bits are a complete chunk, so nothing carries over into the next
        // group.
        chunk[kGroupWords] = wordsToChunks(from, chunk, kGroupWords);
    }
    uint64_t pending = wordsToChunks(from, chunk, static_cast<unsigned>(left));  // Opens the next chunk.
    chunk += left;
    while (chunk != m_chunks + m_chunkCount) *chunk++ = std::exchange(pending, 0);
    // Runs after the loop above has cleared the upper chunks, and cuts at the width: for 70 bits,
    // the ninth byte gives only its low 6.
    for (size_t i = 8 * wholeWords; i < bytes.size(); ++i) deposit(8 * i, 8, static_cast<uint64_t>(bytes[i]));
}

bool DynamicVarUInt::writeBinary(std::ofstream& file) const {
    requireNumeric("writeBinary", VELSIM_HERE);
    return writeAll(file, std::as_bytes(chunks()));
}

bool DynamicVarUInt::readBinary(std::ifstream& file) {
    requireNumeric("readBinary", VELSIM_HERE);
    // Reads straight into the chunks, so a file that ends early has already replaced part of the
    // value when false is returned.
    const bool complete = readAll(file, std::as_writable_bytes(std::span(m_chunks, m_chunkCount)));
    // A file may hold anything, and arithmetic relies on the unused bits being clear.
    transformChunks([this](size_t i) { return m_chunks[i]; });
    return complete;
}

bool DynamicVarUInt::writePlainBinary(std::ofstream& file) const {
    std::vector<std::byte> bytes(plainByteCount(*this));
    toBytes(bytes);
    // Not-a-number has no bytes, so it writes nothing and succeeds, whereas `writeBinary` throws.
    return bytes.empty() || writeAll(file, bytes);
}

bool DynamicVarUInt::readPlainBinary(std::ifstream& file) {
    std::vector<std::byte> bytes(plainByteCount(*this));
    // The bytes go through a buffer, so a failed read leaves the value as it was.
    if (!bytes.empty() && !readAll(file, bytes)) return false;
    fromBytes(bytes);
    return true;
}

std::ostream& operator<<(std::ostream& out, const DynamicVarUInt& word) {
    if (word.size() == 0) return out << '?';
    std::string digits;
    // The highest digit comes first and leading zeros are kept: 5 in 12 bits prints as 005. A
    // 10-bit word has three digits, the first from only 2 bits. The index is signed so that it can
    // pass 0 and end the loop.
    for (int digit = static_cast<int>((word.size() - 1) / 4); digit >= 0; --digit) {
        digits += "0123456789ABCDEF"[word.get_bits(4 * digit, 4)];
    }
    return out << digits;
}

}  // namespace vadarovozu
