#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <string>
#include <utility>

#include "kernel/HWFloat.h"
#include "kernel/NumericModes.h"
#include "kernel/Rounding.h"
#include "kernel/VarInt.h"

namespace vadarovozu {

/// The fixed-point number nearest to `value`, with ties to even.
///
/// A positive value too large for `Result` gives all ones. A negative one gives its two's complement, or 0 once its
/// magnitude no longer fits. NaN gives 0.
template <class Result, class Float, bool ReportFlags = false>
constexpr Result cast_float2fixed(const Float& value, ExceptionFlags* = nullptr) {
    detail::refuseExceptionFlags<ReportFlags>();
    constexpr unsigned kWidth = Result::kWidth;
    if (value.isNaN() || value.isZero()) return Result();

    const Result outOfRange = value.sign() ? Result() : Result(Result::Bits::allOnes());
    const int64_t leadingOne = value.exponent() - Float::kBias - Result::kOffset;
    if (value.isInfinite() || leadingOne >= kWidth) return outOfRange;

    const auto rounded = detail::scaleAndRound<kWidth + 1>(value.mantissa(), leadingOne - Float::kFractionWidth);
    if (rounded.get_bit(kWidth)) return outOfRange;
    const auto magnitude = rounded.template resized<kWidth>();
    return Result(value.sign() ? -magnitude : magnitude);
}

/// The floating-point number nearest to `value`, with ties to even: exact wherever `Result` can hold it.
template <class Result, class Fixed, bool ReportFlags = false>
constexpr Result cast_fixed2float(const Fixed& value, ExceptionFlags* = nullptr) {
    detail::refuseExceptionFlags<ReportFlags>();
    return detail::nearestFloat<Result>(false, value.getBitString(), Fixed::kOffset);
}

/// A fixed-point number of `W` bits, the lowest of which is worth 2^`O`. Its arithmetic is in
/// "kernel/FixedArithmetic.h".
template <unsigned W, int O, SignMode S>
class HWOffsetFix {
    static_assert(S == UNSIGNED, "Only unsigned fixed-point numbers are modelled.");

public:
    static constexpr unsigned kWidth = W;
    static constexpr int kOffset = O;
    using Bits = varint_u<W>;

    constexpr HWOffsetFix() = default;
    constexpr explicit HWOffsetFix(const Bits& bits) : m_bits(bits) {}

    /// Takes an integer as the *bits*, whatever the offset. A negative one gives its two's complement.
    template <std::integral Integer>
    constexpr explicit HWOffsetFix(Integer bits)
        : m_bits(std::cmp_less(+bits, 0) ? ~Bits(~static_cast<uint64_t>(bits)) : Bits(bits)) {}

    /// Takes a `double` as the *value*, by the rules of `cast_float2fixed`.
    constexpr explicit HWOffsetFix(double value)
        : HWOffsetFix(cast_float2fixed<HWOffsetFix>(HWDouble(HWDouble::Bits(std::bit_cast<uint64_t>(value))))) {}

    constexpr const Bits& getBitString() const { return m_bits; }
    constexpr bool getValueAsBool() const { return !m_bits.isZero(); }

    /// The bits, whatever the offset.
    constexpr long getValueAsLong() const {
        static_assert(W <= 64, "A long cannot hold more than 64 bits: use getBitString().");
        return static_cast<long>(m_bits.get_bits(0, W));
    }

    /// The value, by the rules of `cast_fixed2float`.
    constexpr double getValueAsDouble() const {
        return std::bit_cast<double>(cast_fixed2float<HWDouble>(*this).getBitString().get_bits(0, 64));
    }

    std::string getTypeString() const {
        return "{HWOffsetFix:" + std::to_string(W) + ", " + std::to_string(O) + ", UNSIGNED}";
    }

private:
    Bits m_bits;
};

}  // namespace vadarovozu
