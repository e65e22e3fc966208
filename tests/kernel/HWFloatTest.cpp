/*
 * Checks the bit patterns that normalize_float and _cast_float2float produce for HWFloat. Where a
 * format matches one of the processor's, the expected bits come from the processor's own
 * arithmetic; where the rules differ or the format is unusual, they are written out by hand.
 * Results are compared as bits, so the sign of a zero and the exact NaN count too.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "kernel/HWFloat.h"

namespace vadarovozu::test {
namespace {

using HWSingle = HWFloat<8, 24>;

template <class Float>
uint64_t bitsOf(const Float& value) {
    return value.getBitString().get_bits(0, 64);
}

/// `rounding` holds the guard, round and sticky bits, from the top down.
template <class Float>
Float normalized(bool sign, unsigned exponent, long mantissa, unsigned rounding) {
    return normalize_float<Float>(sign, typename Float::Exponent(exponent),
                                  varint_s<Float::kMantissaWidth + 3>(mantissa), (rounding & 4) != 0,
                                  (rounding & 2) != 0, (rounding & 1) != 0);
}

TEST(HWFloatTest, NormalizesAsTheProcessorRounds) {
    std::mt19937_64 random(1);
    for (int round = 0; round < 50'000; ++round) {
        // With the leading one at any of the four places from which no rounding bit is lost.
        const long leadingOne = 1L << (22 + random() % 4);
        // Every eighth round has a mantissa of nearly all ones, where rounding up can carry into a
        // new leading place.
        const long below = round % 8 == 0 ? leadingOne - 1 - random() % 4 : random() % leadingOne;
        const long eighths = ((leadingOne + below) * 8 + static_cast<long>(random() % 8)) * (round % 3 == 0 ? -1 : 1);
        // Starts at 2 because a leading one at place 22 lowers the exponent by one, and 0 would be
        // a subnormal. At the top, a leading one at place 25 overflows to infinity.
        const int exponent = static_cast<int>(2 + random() % 253);

        const auto expected = static_cast<float>(std::ldexp(static_cast<double>(eighths), exponent - 127 - 23 - 3));
        // The shift rounds down and the mask keeps the rest, also below zero: -9 eighths become
        // mantissa -2 and rounding bits 7, for -2 + 7/8 = -9/8.
        ASSERT_EQ(bitsOf(normalized<HWSingle>(false, exponent, eighths >> 3, eighths & 7)),
                  std::bit_cast<uint32_t>(expected))
            << eighths << " eighths at exponent " << exponent;
    }
}

TEST(HWFloatTest, NormalizesSmallMantissasAndExtremeExponentsByTheHardwaresOwnRules) {
    // `expected` is grouped into sign, 4 exponent bits and 3 fraction bits. A leading one at
    // 0b1000 leaves the exponent as it is, so -64, three places higher, turns 7 into 10. In the
    // other direction, 0b0011 with a guard bit moves up two places to 0b1110 at exponent 5, and
    // the round bit is dropped, not shifted in.
    const struct {
        const char* what;
        bool sign;
        unsigned exponent;
        long mantissa;
        unsigned rounding;
        uint64_t expected;
    } cases[] = {
        {"special exponent", true, 15, 0b0001, 0b000, 0b1'1111'000},
        {"special exponent ignores the mantissa's sign", false, 15, -8, 0b000, 0b0'1111'000},
        {"two signs do not cancel", true, 7, -0b1010, 0b000, 0b1'0111'010},
        {"most negative mantissa", false, 7, -64, 0b000, 0b1'1010'000},
        {"zero without a guard bit", true, 7, 0, 0b011, 0b1'0000'000},
        {"negative and below the guard bit", false, 7, -1, 0b111, 0b1'0000'000},
        {"guard bit alone", false, 5, 0, 0b100, 0b0'0001'000},
        {"guard bit alone, too small", true, 4, 0, 0b100, 0b1'0000'000},
        {"guard and sticky count as 1", false, 7, 0, 0b101, 0b0'0100'000},
        {"guard and round count as 1", false, 7, 0, 0b110, 0b0'0100'000},
        {"two places up: guard enters, nothing rounds", false, 7, 0b0011, 0b111, 0b0'0101'110},
        {"three places up", false, 7, 0b0001, 0b111, 0b0'0100'100},
        {"smallest number", false, 2, 0b0100, 0b000, 0b0'0001'000},
        {"no subnormals", true, 1, 0b0111, 0b000, 0b1'0000'000},
        {"a carry saves it from underflow", false, 1, 0b0111, 0b111, 0b0'0001'000},
        {"largest number", false, 14, 0b1111, 0b011, 0b0'1110'111},
        {"a carry overflows", false, 14, 0b1111, 0b100, 0b0'1111'000},
        {"beyond the special exponent", true, 14, 0b101000, 0b000, 0b1'1111'000},
    };
    for (const auto& [what, sign, exponent, mantissa, rounding, expected] : cases) {
        EXPECT_EQ(bitsOf(normalized<HWFloat<4, 4>>(sign, exponent, mantissa, rounding)), expected) << what;
    }
}

TEST(HWFloatTest, WidensAsTheProcessorDoes) {
    const auto expectSame = [](float value) {
        const HWSingle narrow{HWSingle::Bits(std::bit_cast<uint32_t>(value))};
        // The cast keeps neither the sign nor the payload of a NaN.
        const double expected = std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
        EXPECT_EQ(bitsOf(_cast_float2float<HWDouble>(narrow, Int2Type<1>())), std::bit_cast<uint64_t>(expected))
            << value;
    };
    for (const float value : {0.0F, -0.0F, HUGE_VALF, -HUGE_VALF, -NAN}) expectSame(value);

    std::mt19937 random(2);
    for (int round = 0; round < 20'000 && !HasFailure(); ++round) {
        const auto value = std::bit_cast<float>(static_cast<uint32_t>(random()));
        if (std::fpclassify(value) != FP_SUBNORMAL) expectSame(value);
    }
}

TEST(HWFloatTest, WorksInTheNarrowestFormatAndInOneOfSeveralChunks) {
    using Tiny = HWFloat<2, 2>;
    using Quad = HWFloat<15, 113>;
    EXPECT_EQ(bitsOf(Tiny::NaN()), 0b0'11'1);

    // The leading one of 6 is one place above the stored mantissa's, so exponent 1 becomes 2; with
    // a bias of 1 that is -1.5 * 2.
    const auto minusThree = normalized<Tiny>(false, 1, -6, 0);
    EXPECT_EQ(bitsOf(_cast_float2float<HWDouble>(minusThree, Int2Type<1>())), std::bit_cast<uint64_t>(-3.0));

    const Quad::Bits wide = _cast_float2float<Quad>(minusThree, Int2Type<1>()).getBitString();
    // The sign and exponent 16384 make the top 16 bits 0xC000, and the half of 1.5 is the next
    // bit, hence the 8.
    EXPECT_EQ(wide, Quad::Bits(0xC000'8) << 108);
    EXPECT_EQ(Quad(wide).getBitString(), wide);
}

}  // namespace
}  // namespace vadarovozu::test
