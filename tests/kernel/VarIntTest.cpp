#include <climits>

#include <gtest/gtest.h>

#include "kernel/VarInt.h"
#include "tests/kernel/BigIntegers.h"

namespace vadarovozu::test {
namespace {

constexpr int kRounds = 300;

/// `value` times 2^`distance`, rounded down.
BigInt shifted(const BigInt& value, int distance) {
    if (distance >= 0) return value * powerOfTwo(distance);
    return (value - wrapped(value, -distance)) / powerOfTwo(-distance);
}

template <class Width>
struct VarIntTest : testing::Test {
    static constexpr unsigned kWidth = Width::value;

    BigInt randomValue() { return randomBits(random, kWidth); }
    /// Reaches a good word beyond both ends of the vector.
    int randomPosition() { return std::uniform_int_distribution<int>(-70, kWidth + 70)(random); }
    int randomDistance() { return std::uniform_int_distribution<int>(-int{kWidth} - 2, kWidth + 2)(random); }

    std::mt19937_64 random{kWidth};
};

template <unsigned... Widths>
using WidthList = testing::Types<std::integral_constant<unsigned, Widths>...>;
using Widths = WidthList<1, 5, 62, 63, 124, 200>;
TYPED_TEST_SUITE(VarIntTest, Widths, );

TYPED_TEST(VarIntTest, ComputesLikeABigIntegerModuloItsWidth) {
    constexpr unsigned kN = TestFixture::kWidth;
    for (int round = 0; round < kRounds; ++round) {
        const BigInt a = this->randomValue();
        const BigInt b = this->randomValue();
        SCOPED_TRACE(testing::Message() << a << ", " << b);
        const auto x = toVarInt<kN>(a);
        const auto y = toVarInt<kN>(b);

        ASSERT_EQ(toBigInt(x + y), wrapped(a + b, kN));
        ASSERT_EQ(toBigInt(-x), wrapped(-a, kN));
        ASSERT_EQ(toBigInt(x & y), a & b);
        ASSERT_EQ(x < y, a < b);
        ASSERT_EQ(x == y, a == b);
        ASSERT_EQ(x.bitLength(), a == 0 ? 0 : msb(a) + 1);
    }
}

TYPED_TEST(VarIntTest, ReadsAndWritesOnlyTheBitsThatLieInside) {
    constexpr unsigned kN = TestFixture::kWidth;
    for (int round = 0; round < kRounds; ++round) {
        const BigInt a = this->randomValue();
        const int pos = this->randomPosition();
        const int count = static_cast<int>(this->random() % 70);
        const uint64_t written = this->random();
        SCOPED_TRACE(testing::Message() << a << ", " << count << " bits at " << pos);
        const unsigned used = std::min(count, 64);
        auto x = toVarInt<kN>(a);

        ASSERT_EQ(x.get_bits(pos, count), wrapped(shifted(a, -pos), used));

        x.set_bits(pos, count, written);
        const BigInt field = shifted(powerOfTwo(used) - 1, pos);
        ASSERT_EQ(toBigInt(x), wrapped(a - (a & field) + (shifted(written, pos) & field), kN));
    }
}

TYPED_TEST(VarIntTest, ShiftsInZerosOrTheSign) {
    constexpr unsigned kN = TestFixture::kWidth;
    for (int round = 0; round < kRounds; ++round) {
        const BigInt a = this->randomValue();
        const int distance = this->randomDistance();
        SCOPED_TRACE(testing::Message() << a << " by " << distance);
        varint_s<kN> x(toVarInt<kN>(a));
        const BigInt signedValue = bit_test(a, kN - 1) ? a - powerOfTwo(kN) : a;

        ASSERT_EQ(toBigInt(x.bits() << distance), wrapped(shifted(a, distance), kN));
        ASSERT_EQ((x << distance).bits(), x.bits() << distance);
        ASSERT_EQ(toBigInt((x >>= distance).bits()), wrapped(shifted(signedValue, -distance), kN));
    }

    const auto ones = varint_u<kN>::allOnes();
    EXPECT_TRUE((ones << INT_MAX).isZero());
    EXPECT_TRUE((ones << INT_MIN).isZero());
    EXPECT_EQ((varint_s<kN>(ones) >>= INT_MAX).bits(), ones);
    EXPECT_TRUE((varint_s<kN>(ones) >>= INT_MIN).bits().isZero());
}

TYPED_TEST(VarIntTest, CutsWhatItIsMadeOf) {
    constexpr unsigned kN = TestFixture::kWidth;
    const unsigned long chunks[] = {~0UL, ~0UL, ~0UL, ~0UL, ~0UL};
    EXPECT_EQ(toBigInt(varint_u<kN>(~0UL)), powerOfTwo(std::min(kN, 64U)) - 1);
    EXPECT_EQ(toBigInt(varint_u<kN>(chunks, 1)), powerOfTwo(std::min(kN, 62U)) - 1);
    EXPECT_EQ(toBigInt(varint_u<kN>(chunks, 5)), powerOfTwo(kN) - 1);
}

TYPED_TEST(VarIntTest, PassesThroughADataWord) {
    constexpr unsigned kN = TestFixture::kWidth;
    const BigInt a = this->randomValue() | 1 | powerOfTwo(kN - 1);
    const auto x = toVarInt<kN>(a);

    const Data word = x.toData();
    EXPECT_EQ(word.size(), kN);
    EXPECT_EQ(word.toVarIntU<kN>(), x);

    Data wider = ~Data(kN + 3);
    x.copyTo(wider);
    EXPECT_EQ(toBigInt(wider.toVarIntU<kN + 3>()), a + 7 * powerOfTwo(kN));
}

}  // namespace
}  // namespace vadarovozu::test
