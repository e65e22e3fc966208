#pragma once

#include <algorithm>
#include <cstdint>

#include "kernel/VarInt.h"

namespace vadarovozu::detail {

/// `value` times 2^`scale`, rounded to the nearest integer with ties to even, and cut to `Width` bits.
template <unsigned Width, unsigned N>
constexpr varint_u<Width> scaleAndRound(const varint_u<N>& value, int64_t scale) {
    // Nothing changes beyond these bounds, within which a distance fits an int.
    const int distance = static_cast<int>(std::clamp(scale, -int64_t{N} - 1, int64_t{Width}));
    const auto kept = (value.template resized<std::max(N, Width)>() << distance).template resized<Width>();

    const int halfBit = -distance - 1;
    if (!value.get_bit(halfBit)) return kept;
    const bool isTie = (value << (static_cast<int>(N) - halfBit)).isZero();
    return isTie && !kept.get_bit(0) ? kept : kept + varint_u<Width>(1);
}

}  // namespace vadarovozu::detail
