#pragma once

#include <cstdint>

#include "kernel/NumericModes.h"
#include "kernel/Rounding.h"
#include "kernel/VarInt.h"

namespace vadarovozu {

/// A floating-point number with `E` exponent bits and `M` mantissa bits, of which the leading one is not stored.
///
/// The encoding is that of IEEE 754, except that the hardware has no subnormal numbers: a result too small for the
/// format becomes a zero, and an operand with exponent 0 and a fraction still counts as having its leading one.
template <unsigned E, unsigned M>
class HWFloat {
    static_assert(E >= 2 && E <= 62, "A floating-point exponent must have 2 to 62 bits.");
    static_assert(M >= 2, "A floating-point mantissa needs at least 2 bits, counting the leading one.");

public:
    static constexpr unsigned kExponentWidth = E;
    static constexpr unsigned kMantissaWidth = M;
    static constexpr int kFractionWidth = M - 1;
    /// Of the bit string: the sign, the exponent and the fraction.
    static constexpr unsigned kWidth = E + M;
    static constexpr int64_t kBias = (int64_t{1} << (E - 1)) - 1;
    /// The exponent field of infinities and NaNs.
    static constexpr int64_t kSpecialExponent = 2 * kBias + 1;

    using Exponent = varint_u<E>;
    using Fraction = varint_u<M - 1>;
    using Bits = varint_u<E + M>;

    constexpr HWFloat() = default;
    constexpr HWFloat(bool sign, const Exponent& exponent, const Fraction& fraction)
        : m_sign(sign), m_exponent(exponent), m_fraction(fraction) {}

    /// The reverse of `getBitString`.
    constexpr explicit HWFloat(const Bits& bits)
        : HWFloat(bits.get_bit(kSignBit), Exponent(bits.get_bits(kFractionWidth, E)), bits.template resized<M - 1>()) {}

    static constexpr HWFloat zero(bool sign) { return {sign, Exponent(), Fraction()}; }
    static constexpr HWFloat infinity(bool sign) { return {sign, Exponent::allOnes(), Fraction()}; }
    static constexpr HWFloat NaN() { return {false, Exponent::allOnes(), Fraction(1) << (kFractionWidth - 1)}; }

    /// From the top down: the sign, the exponent and the fraction.
    constexpr Bits getBitString() const {
        Bits bits = m_fraction.template resized<E + M>();
        bits.set_bits(kFractionWidth, E, exponent());
        bits.set_bits(kSignBit, 1, m_sign);
        return bits;
    }

    constexpr bool sign() const { return m_sign; }
    /// The exponent field, with its bias.
    constexpr int64_t exponent() const { return static_cast<int64_t>(m_exponent.get_bits(0, E)); }
    constexpr const Fraction& fraction() const { return m_fraction; }

    /// The fraction under its leading one.
    constexpr varint_u<M> mantissa() const {
        varint_u<M> bits = m_fraction.template resized<M>();
        bits.set_bits(kFractionWidth, 1, 1);
        return bits;
    }

    constexpr bool isZero() const { return exponent() == 0 && m_fraction.isZero(); }
    constexpr bool isInfinite() const { return exponent() == kSpecialExponent && m_fraction.isZero(); }
    constexpr bool isNaN() const { return exponent() == kSpecialExponent && !m_fraction.isZero(); }

private:
    static constexpr int kSignBit = E + M - 1;

    bool m_sign = false;
    Exponent m_exponent;
    Fraction m_fraction;
};

/// The format whose bit string is that of a `double`.
using HWDouble = HWFloat<11, 53>;

namespace detail {

/// The `Float` nearest to `magnitude` times 2^`scale`, with ties to even.
template <class Float, unsigned N>
constexpr Float nearestFloat(bool sign, const varint_u<N>& magnitude, int64_t scale) {
    constexpr unsigned kWidth = Float::kMantissaWidth;
    if (magnitude.isZero()) return Float::zero(sign);

    const int leadingOne = magnitude.bitLength() - 1;
    const auto mantissa = scaleAndRound<kWidth + 1>(magnitude, Float::kFractionWidth - leadingOne);
    // A carry out of the mantissa leaves a power of two, whose fraction is 0 without a further shift.
    const int64_t exponent = Float::kBias + scale + leadingOne + (mantissa.get_bit(kWidth) ? 1 : 0);

    if (exponent >= Float::kSpecialExponent) return Float::infinity(sign);
    if (exponent <= 0) return Float::zero(sign);
    return {sign, typename Float::Exponent(exponent), mantissa.template resized<kWidth - 1>()};
}

}  // namespace detail

/// The last stage of a floating-point unit: makes a `Result` of a raw mantissa and the three bits below it.
///
/// `exponent` is the biased exponent of mantissa bit M - 1, and gives infinity if it is all ones. A negative mantissa
/// makes the result negative whatever `sign` is. Rounding is to nearest with ties to even, except that a mantissa which
/// has to move up by two places or more takes only its guard bit along.
template <class Result, bool ReportFlags = false>
constexpr Result normalize_float(bool sign, const typename Result::Exponent& exponent,
                                 const varint_s<Result::kMantissaWidth + 3>& mantissa, bool guard, bool round,
                                 bool sticky, ExceptionFlags* = nullptr) {
    detail::refuseExceptionFlags<ReportFlags>();
    if (exponent == Result::Exponent::allOnes()) return Result::infinity(sign);

    constexpr int kRoundingBits = 3;
    constexpr int kGuardBit = 2;
    constexpr unsigned kWidth = Result::kMantissaWidth + 3 + kRoundingBits;
    constexpr varint_u<kWidth> kGuardAlone(1U << kGuardBit);
    constexpr varint_u<kWidth> kOne(1U << kRoundingBits);
    constexpr int kLeadingBit = Result::kFractionWidth + kRoundingBits;

    auto magnitude = mantissa.bits().template resized<kWidth>() << kRoundingBits;
    magnitude.set_bits(0, kRoundingBits, unsigned{guard} << kGuardBit | unsigned{round} << 1 | unsigned{sticky});
    if (mantissa.isNegative()) magnitude = -magnitude;

    // Rounding bits that stand alone are rounded before the shift, not after it.
    if (magnitude > kGuardAlone && magnitude < kOne) magnitude = kOne;
    if (magnitude.bitLength() < kLeadingBit) magnitude.set_bits(0, kGuardBit, 0);

    const auto biased = static_cast<int64_t>(exponent.get_bits(0, Result::kExponentWidth));
    return detail::nearestFloat<Result>(sign || mantissa.isNegative(), magnitude, biased - Result::kBias - kLeadingBit);
}

/// Widens a number, which `Int2Type<1>` asks for. The value stays the same, but every NaN becomes `Result::NaN()`.
template <class Result, class Source, bool ReportFlags = false, int Form>
constexpr Result _cast_float2float(const Source& value, Int2Type<Form>, ExceptionFlags* = nullptr) {
    detail::refuseExceptionFlags<ReportFlags>();
    static_assert(Form == 1 && Result::kExponentWidth >= Source::kExponentWidth &&
                      Result::kMantissaWidth >= Source::kMantissaWidth,
                  "Only the widening cast between floating-point formats is modelled.");

    if (value.isNaN()) return Result::NaN();
    if (value.isInfinite()) return Result::infinity(value.sign());
    if (value.isZero()) return Result::zero(value.sign());
    const typename Result::Exponent exponent(value.exponent() - Source::kBias + Result::kBias);
    const auto fraction = value.fraction().template resized<Result::kFractionWidth>();
    return {value.sign(), exponent, fraction << (Result::kFractionWidth - Source::kFractionWidth)};
}

}  // namespace vadarovozu
