#pragma once

#include <iterator>
#include <random>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>

#include "kernel/VarInt.h"

namespace vadarovozu::test {

/// The reference arithmetic for integers of any width.
using BigInt = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>, boost::multiprecision::et_off>;

inline BigInt powerOfTwo(unsigned exponent) {
    return BigInt(1) << exponent;
}

/// `value` modulo 2^`width`, never negative.
inline BigInt wrapped(const BigInt& value, unsigned width) {
    const BigInt modulus = powerOfTwo(width);
    return (value % modulus + modulus) % modulus;
}

/// Made of runs of equal bits, so that long carries and exact ties are common.
inline BigInt randomBits(std::mt19937_64& random, unsigned width) {
    const unsigned meanRun = 1U << random() % 7;
    BigInt value;
    bool bit = random() % 2 != 0;
    for (unsigned i = 0; i < width; ++i) {
        if (random() % (meanRun + 1) == 0) bit = !bit;
        if (bit) bit_set(value, i);
    }
    return value;
}

template <unsigned N>
varint_u<N> toVarInt(const BigInt& value) {
    std::vector<unsigned long> chunks;
    export_bits(value, std::back_inserter(chunks), chunked::kBits, false);
    return {chunks.data(), static_cast<unsigned>(chunks.size())};
}

/// Also reads past the width, where there must be nothing.
template <unsigned N>
BigInt toBigInt(const varint_u<N>& bits) {
    BigInt value;
    for (unsigned pos = 0; pos < N + 64; pos += 64) value |= BigInt(bits.get_bits(pos, 64)) << pos;
    return value;
}

}  // namespace vadarovozu::test
