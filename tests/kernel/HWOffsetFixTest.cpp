/*
 * Checks HWOffsetFix, an unsigned fixed-point number worth its bits times 2^O, and the arithmetic
 * on it, against big integers and the processor's doubles. Typed tests run random values through
 * formats of 1 to 100 bits; the others pin ties, limits, special values and mixed widths by hand.
 * The rule behind many expected values is that a double is rounded to a number of units, while an
 * integer is taken as raw bits and cut to the width.
 */
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kernel/FixedArithmetic.h"
#include "kernel/HWOffsetFix.h"
#include "tests/kernel/BigVarInt.h"

namespace vadarovozu::test {
namespace {

template <unsigned W, int O = 0>
using Fix = HWOffsetFix<W, O, UNSIGNED>;

constexpr int kRounds = 3000;

template <class Fixed>
Big bitsOf(const Fixed& value) {
    return toBig(value.getBitString());
}

template <class Fixed>
struct FixedFormatTest : testing::Test {
    // Seeded with the width, so that a failure in a format repeats in the next run.
    std::mt19937_64 random{Fixed::kWidth};
};

using Formats = testing::Types<Fix<1>, Fix<8, -4>, Fix<49>, Fix<53, 300>, Fix<62, -70>, Fix<64, 3>, Fix<100, -400>>;
TYPED_TEST_SUITE(FixedFormatTest, Formats, );

TYPED_TEST(FixedFormatTest, RoundsADoubleAsTheProcessorDoes) {
    constexpr unsigned kWidth = TypeParam::kWidth;
    const Big limit = powerOfTwo(kWidth);
    for (int round = 0; round < kRounds; ++round) {
        // From far below one unit to beyond the range.
        const auto mantissa = static_cast<double>(randomBits(this->random, 52) + powerOfTwo(52));
        // Reaches from 2^-4 units to 2^(W + 1), twice the first value that does not fit.
        const int leadingOne = static_cast<int>(this->random() % (kWidth + 6)) - 4;
        const double units = std::ldexp(round % 2 == 0 ? mantissa : -mantissa, leadingOne - 52);

        const Big rounded(std::nearbyint(units));
        // Too large a value gives all ones, but a negative one wraps around: -1 in 49 bits is 2^49
        // - 1. From -2^W down the result is 0.
        const Big expected = rounded <= -limit ? Big(0) : wrapped(std::min(rounded, limit - 1), kWidth);
        ASSERT_EQ(bitsOf(TypeParam(std::ldexp(units, TypeParam::kOffset))), expected) << std::hexfloat << units;
    }
}

TYPED_TEST(FixedFormatTest, BecomesADoubleAsTheProcessorRounds) {
    for (int round = 0; round < kRounds; ++round) {
        const Big bits = randomBits(this->random, TypeParam::kWidth);
        // Both halves are exact, so their sum is the only rounding.
        const Big low = wrapped(bits, 50);
        // In the widest format the upper half has 100 - 50 = 50 significant bits; in one beyond
        // 103 bits it could exceed a double's 53.
        const double units = static_cast<double>(bits - low) + static_cast<double>(low);

        const TypeParam value(toVarInt<TypeParam::kWidth>(bits));
        ASSERT_EQ(std::bit_cast<uint64_t>(value.getValueAsDouble()),
                  std::bit_cast<uint64_t>(std::ldexp(units, TypeParam::kOffset)))
            << bits;
    }
}

TEST(HWOffsetFixTest, TakesTiesLimitsAndSpecialValuesOfADouble) {
    constexpr long kAllOnes = (1L << 49) - 1;
    using Limits = std::numeric_limits<double>;
    const std::pair<double, long> cases[] = {
        {0.5, 0},
        {0.75, 1},
        {2.5, 2},
        {3.5, 4},
        {0x1p49 - 1, kAllOnes},
        {0x1p49 - 0.5, kAllOnes},  // Rounds up to a value that does not fit.
        {0x1p49, kAllOnes},
        {Limits::max(), kAllOnes},
        {Limits::infinity(), kAllOnes},
        {Limits::denorm_min(), 0},
        {Limits::quiet_NaN(), 0},
        {-0.0, 0},
        {-0.5, 0},
        {-1.0, kAllOnes},
        {-0x1p47, 3L << 47},
        {-0x1p48, 1L << 48},
        {-0x1p49 + 1, 1},
        {-0x1p60, 0},
        {-Limits::infinity(), 0},
    };
    for (const auto& [value, bits] : cases) EXPECT_EQ(Fix<49>(value).getValueAsLong(), bits) << std::hexfloat << value;
}

TEST(HWOffsetFixTest, ConvertsAtOffsetsBeyondTheRangeOfADouble) {
    // 16 units of 2^1020 are 2^1024, just past the largest double. 8 units of 2^-1025 are 2^-1022,
    // the smallest normal one, and 7 become 0 rather than a subnormal.
    EXPECT_EQ((Fix<8, 1020>(16).getValueAsDouble()), HUGE_VAL);
    EXPECT_EQ((Fix<8, -1025>(8).getValueAsDouble()), std::numeric_limits<double>::min());
    EXPECT_EQ((Fix<8, -1025>(7).getValueAsDouble()), 0.0);

    // The special encodings are not numbers that such an offset could bring into range.
    EXPECT_EQ((Fix<8, 1020>(HUGE_VAL).getValueAsLong()), 255);
    // Read as plain numbers, the exponent field of infinity would mean 2^1024, or 16 units of
    // 2^1020, and that of zero 2^-1023, or 4 units of 2^-1025.
    EXPECT_EQ((Fix<8, -1025>(0.0).getValueAsLong()), 0);
}

TEST(HWOffsetFixTest, ConvertsToAndFromOtherFloatingPointFormats) {
    using Half = HWFloat<5, 11>;
    const auto half = cast_fixed2float<Half>(Fix<16, -4>(0x8030));  // 2051, a tie between two neighbours.
    // Between 2048 and 4096 this format steps by 2, and the tie between 2050 and 2052 goes to
    // 2052, whose last mantissa bit is 0.
    EXPECT_EQ(half.getBitString(), Half::Bits(0x6802));
    EXPECT_EQ((cast_float2fixed<Fix<12, 1>>(half).getValueAsLong()), 2052 / 2);
}

TEST(HWOffsetFixTest, TakesAnIntegerAsItsBits) {
    EXPECT_EQ((Fix<8, -4>(0x128).getValueAsLong()), 0x28);
    EXPECT_EQ((Fix<8, -4>(0x128).getValueAsDouble()), 2.5);
    // A signed argument is sign-extended to all 130 bits, an unsigned one is filled up with zeros.
    EXPECT_EQ(bitsOf(Fix<130>(-2)), powerOfTwo(130) - 2);
    EXPECT_EQ(bitsOf(Fix<130>(std::numeric_limits<long>::min())), powerOfTwo(130) - powerOfTwo(63));
    EXPECT_EQ(bitsOf(Fix<130>(~0UL)), ones(64));
    EXPECT_FALSE(Fix<1>(2).getValueAsBool());
    EXPECT_TRUE(Fix<130>(0x1p129).getValueAsBool());
}

TEST(HWOffsetFixTest, NamesItsType) {
    EXPECT_EQ(Fix<1>().getTypeString(), "{HWOffsetFix:1, 0, UNSIGNED}");
    EXPECT_EQ((Fix<100, -8>().getTypeString()), "{HWOffsetFix:100, -8, UNSIGNED}");
}

TEST(FixedArithmeticTest, ExtendsOperandsAndCutsResults) {
    // -1 is taken as bits, so this is 2^49 - 1. Twice that needs 50 bits, and in 49 the sum loses
    // its top bit.
    const Fix<49> largest(-1);
    const Fix<70> wide(0x1p69);
    EXPECT_EQ(bitsOf(add_fixed<Fix<49>>(largest, largest)), powerOfTwo(49) - 2);
    EXPECT_EQ(bitsOf(add_fixed<Fix<50>>(largest, largest)), powerOfTwo(50) - 2);
    EXPECT_EQ(bitsOf(add_fixed<Fix<71>>(largest, wide)), powerOfTwo(69) + ones(49));
    EXPECT_EQ((add_fixed<Fix<8, -4>>(Fix<8, -4>(1.25), Fix<4, -4>(0.5)).getValueAsDouble()), 1.75);
    EXPECT_EQ(bitsOf(and_fixed<Fix<4>>(Fix<4>(0b1100), Fix<4>(0b1010))), 0b1000);
    EXPECT_EQ(bitsOf(cast_fixed2fixed<Fix<48>>(Fix<49>((1L << 48) + 5))), 5);
    EXPECT_EQ(bitsOf(cast_fixed2fixed<Fix<70>>(largest)), ones(49));
}

TEST(FixedArithmeticTest, ComparesWholeUnsignedValues) {
    // 0 and 2^69 differ only above the low 64 bits, 2^48 is the narrow operand's top bit and must
    // not count as a sign, and 2^49 cut to the narrow width would be 0.
    const struct {
        double narrow;
        double wide;
    } cases[] = {{5, 5}, {5, 6}, {6, 5}, {0x1p48, 1}, {0, 0x1p69}, {0x1p49 - 1, 0x1p49}};
    for (const auto& [a, b] : cases) {
        SCOPED_TRACE(testing::Message() << a << ", " << b);
        EXPECT_EQ(gte_fixed(Fix<49>(a), Fix<70>(b)).getValueAsBool(), a >= b);
        EXPECT_EQ(gte_fixed(Fix<70>(b), Fix<49>(a)).getValueAsBool(), b >= a);
        EXPECT_EQ(eq_fixed(Fix<49>(a), Fix<70>(b)).getValueAsBool(), a == b);
    }
}

}  // namespace
}  // namespace vadarovozu::test
