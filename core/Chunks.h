#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vadarovozu {

/// The mask of the lowest `count` bits; all ones from 64 up.
constexpr uint64_t lowBits(uint64_t count) {
    return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

/// The storage that data words share with the kernels' fixed-width integers: a row of 64-bit chunks, the lowest first,
/// whose top two bits stay clear to leave room for carries. Bits outside a row read as 0.
namespace chunked {

constexpr unsigned kBits = 62;
constexpr uint64_t kMask = lowBits(kBits);

using Row = std::span<uint64_t>;
using ConstRow = std::span<const uint64_t>;

/// How many chunks hold `width` bits, and which bits of the last one they use. The width must not be 0.
constexpr unsigned countFor(unsigned width) {
    return (width - 1) / kBits + 1;
}
constexpr uint64_t topMaskFor(unsigned width) {
    return lowBits((width - 1) % kBits + 1);
}

constexpr uint64_t at(ConstRow row, uint64_t index) {
    return index < row.size() ? row[index] : 0;
}

/// The 64 bits from `pos` up.
constexpr uint64_t bitsFrom(ConstRow row, int64_t pos) {
    if (pos < 0) return pos > -64 ? (at(row, 0) | at(row, 1) << kBits) << -pos : 0;
    const uint64_t index = static_cast<uint64_t>(pos) / kBits;
    const uint64_t offset = static_cast<uint64_t>(pos) % kBits;
    const uint64_t bits = at(row, index) >> offset | at(row, index + 1) << (kBits - offset);
    return offset == kBits - 1 ? bits | at(row, index + 2) << 63 : bits;
}

/// Writes the low `count` bits of `value`, at most 64, as far as they lie below `width`.
constexpr void deposit(Row row, unsigned width, uint64_t pos, uint64_t count, uint64_t value) {
    const uint64_t end = std::min<uint64_t>(pos + count, width);
    while (pos < end) {
        const uint64_t offset = pos % kBits;
        const uint64_t taken = std::min(end - pos, kBits - offset);
        const uint64_t mask = ((uint64_t{1} << taken) - 1) << offset;
        uint64_t& chunk = row[pos / kBits];
        chunk = (chunk & ~mask) | (value << offset & mask);
        value >>= taken;
        pos += taken;
    }
}

/// Like `bitsFrom` and `deposit`, for any position and count. A count above 64 counts as 64.
constexpr uint64_t getBits(ConstRow row, int pos, int count) {
    return count > 0 ? bitsFrom(row, pos) & lowBits(count) : 0;
}
constexpr void setBits(Row row, unsigned width, int pos, int count, uint64_t value) {
    const int64_t below = pos < 0 ? -int64_t{pos} : 0;
    const int64_t inside = std::min(count, 64) - below;
    if (inside > 0) deposit(row, width, pos + below, inside, value >> below);
}

/// A negative distance shifts right. The caller clears what a left shift has moved beyond its width.
constexpr void shiftLeft(Row row, int64_t distance) {
    const auto shift = [&](size_t i) { row[i] = bitsFrom(row, static_cast<int64_t>(i * kBits) - distance) & kMask; };
    // Either way, a chunk is overwritten only after everything that reads it.
    if (distance > 0) {
        for (size_t i = row.size(); i-- > 0;) shift(i);
    } else {
        for (size_t i = 0; i < row.size(); ++i) shift(i);
    }
}

/// Compares the values of two rows of any lengths.
constexpr std::strong_ordering compare(ConstRow a, ConstRow b) {
    for (size_t i = std::max(a.size(), b.size()); i-- > 0;) {
        if (at(a, i) != at(b, i)) return at(a, i) <=> at(b, i);
    }
    return std::strong_ordering::equal;
}

}  // namespace chunked
}  // namespace vadarovozu
