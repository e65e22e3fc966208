#pragma once

// What the fixed-point and the floating-point types share. Every result is exact to the bit, so a mode or a combination
// of formats that is not modelled is refused at compile time rather than approximated.

namespace vadarovozu {

/// How the bits of a fixed-point number are read.
enum SignMode : int { UNSIGNED = 0 };

/// How a fixed-point operation rounds. Operands and result share their offset, so there is nothing to round.
enum RoundMode : int { NO_ROUNDING = 0 };

/// A tag that selects an overload by number.
template <int Value>
struct Int2Type {};

template <unsigned W, int O, SignMode S>
class HWOffsetFix;

/// Where a conversion would report overflow and the like, if its last template argument asked for that. None does: the
/// pointer may be null, and nothing is written through it.
using ExceptionFlags = HWOffsetFix<4, 0, UNSIGNED>;

namespace detail {

template <bool ReportFlags>
constexpr void refuseExceptionFlags() {
    static_assert(!ReportFlags, "Exception flags are not modelled: the last template argument must be false.");
}

}  // namespace detail
}  // namespace vadarovozu
