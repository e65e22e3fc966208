#pragma once

#include <iterator>
#include <random>
#include <vector>

#include "kernel/VarInt.h"
#include "tests/support/BigInt.h"

namespace vadarovozu::test {

/// `value` modulo 2^`width`, never negative.
inline Big wrapped(const Big& value, unsigned width) {
    return value & ones(width);
}

/// Made of runs of equal bits, so that long carries and exact ties are common.
inline Big randomBits(std::mt19937_64& random, unsigned width) {
    const unsigned meanRun = 1U << random() % 7;
    Big value;
    bool bit = random() % 2 != 0;
    for (unsigned i = 0; i < width; ++i) {
        if (random() % (meanRun + 1) == 0) bit = !bit;
        if (bit) bit_set(value, i);
    }
    return value;
}

template <unsigned N>
varint_u<N> toVarInt(const Big& value) {
    std::vector<unsigned long> chunks;
    export_bits(value, std::back_inserter(chunks), chunked::kBits, false);
    return {chunks.data(), static_cast<unsigned>(chunks.size())};
}

/// Also reads past the width, where there must be nothing.
template <unsigned N>
Big toBig(const varint_u<N>& bits) {
    Big value;
    for (unsigned pos = 0; pos < N + 64; pos += 64) value |= Big(bits.get_bits(pos, 64)) << pos;
    return value;
}

}  // namespace vadarovozu::test
