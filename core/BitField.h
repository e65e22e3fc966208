#pragma once

#include <cstdint>

#include "core/DynamicVarUInt.h"

namespace vadarovozu {

/// A named run of at most 64 bits within a data word or a 64-bit integer. Values are cut to the field's width.
struct BitField {
    int offset;
    int width;

    /// The position just above the field.
    constexpr int end() const { return offset + width; }
    constexpr uint64_t maxValue() const { return lowBits(width); }

    uint64_t of(const Data& word) const { return word.get_bits(offset, width); }
    void set(Data& word, uint64_t value) const { word.set_bits(offset, width, value); }

    constexpr uint64_t of(uint64_t word) const { return word >> offset & maxValue(); }
    constexpr void set(uint64_t& word, uint64_t value) const { word = (word & ~holding(maxValue())) | holding(value); }

    /// The integer that has `value` in this field and zeros elsewhere.
    constexpr uint64_t holding(uint64_t value) const { return (value & maxValue()) << offset; }
};

}  // namespace vadarovozu
