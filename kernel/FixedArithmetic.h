#pragma once

#include <algorithm>
#include <compare>

#include "kernel/HWOffsetFix.h"
#include "kernel/NumericModes.h"

// The operations of a kernel's dataflow graph on fixed-point numbers. The caller names the result type:
// `add_fixed<Sum>(a, b)`. Widths may differ, in which case operands are zero-extended and the result is cut.

namespace vadarovozu {

/// The result of a comparison, and any other single wire.
using HWBool = HWOffsetFix<1, 0, UNSIGNED>;

namespace detail {

/// The bits of `value` as those of a `Target`.
template <class Target, RoundMode Rounding = NO_ROUNDING, class Fixed>
constexpr typename Target::Bits bitsAs(const Fixed& value) {
    static_assert(Target::kOffset == Fixed::kOffset,
                  "Fixed-point operations are only modelled between numbers of the same offset.");
    static_assert(Rounding == NO_ROUNDING, "Only the round mode NO_ROUNDING is modelled.");
    return value.getBitString().template resized<Target::kWidth>();
}

template <class A, class B>
constexpr std::strong_ordering compareFixed(const A& a, const B& b) {
    using Common = HWOffsetFix<std::max(A::kWidth, B::kWidth), A::kOffset, UNSIGNED>;
    return bitsAs<Common>(a) <=> bitsAs<Common>(b);
}

template <class Result>
constexpr Result truthValue(bool truth) {
    static_assert(std::same_as<Result, HWBool>, "The result of a comparison is one bit at offset 0.");
    return Result(truth);
}

}  // namespace detail

template <class Result, class Source, RoundMode Rounding = NO_ROUNDING, bool ReportFlags = false>
constexpr Result cast_fixed2fixed(const Source& value, ExceptionFlags* = nullptr) {
    detail::refuseExceptionFlags<ReportFlags>();
    return Result(detail::bitsAs<Result, Rounding>(value));
}

template <class Result, class A, class B, RoundMode Rounding = NO_ROUNDING>
constexpr Result add_fixed(const A& a, const B& b) {
    return Result(detail::bitsAs<Result, Rounding>(a) + detail::bitsAs<Result, Rounding>(b));
}

/// Bit by bit.
template <class Result, class A, class B>
constexpr Result and_fixed(const A& a, const B& b) {
    return Result(detail::bitsAs<Result>(a) & detail::bitsAs<Result>(b));
}

template <class Result = HWBool, class A, class B>
constexpr Result gte_fixed(const A& a, const B& b) {
    return detail::truthValue<Result>(std::is_gteq(detail::compareFixed(a, b)));
}

template <class Result = HWBool, class A, class B>
constexpr Result eq_fixed(const A& a, const B& b) {
    return detail::truthValue<Result>(std::is_eq(detail::compareFixed(a, b)));
}

}  // namespace vadarovozu
