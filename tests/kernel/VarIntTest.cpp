/*
 * Checks fixed-width integers against arbitrarily large ones: each randomized test draws values,
 * does the same operation on both sides and compares the results cut to the width. The fixture
 * supplies the draws, and the typed suite repeats each test for every width in the list. Fixed
 * cases add extreme shift distances and construction from whole words.
 */
#include <climits>

#include <gtest/gtest.h>

#include "kernel/VarInt.h"
#include "tests/kernel/BigVarInt.h"

namespace vadarovozu::test {
namespace {

constexpr int kRounds = 300;

template <class Width>
struct VarIntTest : testing::Test {
    static constexpr unsigned kWidth = Width::value;

    Big randomValue() { return randomBits(random, kWidth); }
    /// Reaches a good word beyond both ends of the vector.
    int randomPosition() { return std::uniform_int_distribution<int>(-70, kWidth + 70)(random); }
    // Goes two past the width in both directions, so shifts by exactly the width and beyond it are
    // drawn too.
    int randomDistance() { return std::uniform_int_distribution<int>(-int{kWidth} - 2, kWidth + 2)(random); }

    // Seeded with the width, so a failing round comes back on the next run.
    std::mt19937_64 random{kWidth};
};

template <unsigned... Widths>
using WidthList = testing::Types<std::integral_constant<unsigned, Widths>...>;
using Widths = WidthList<1, 5, 62, 63, 124, 200>;
TYPED_TEST_SUITE(VarIntTest, Widths, );

TYPED_TEST(VarIntTest, ComputesLikeABigIntegerModuloItsWidth) {
    constexpr unsigned kN = TestFixture::kWidth;
    for (int round = 0; round < kRounds; ++round) {
        const Big a = this->randomValue();
        const Big b = this->randomValue();
        SCOPED_TRACE(testing::Message() << a << ", " << b);
        const auto x = toVarInt<kN>(a);
        const auto y = toVarInt<kN>(b);

        ASSERT_EQ(toBig(x + y), wrapped(a + b, kN));
        ASSERT_EQ(toBig(-x), wrapped(-a, kN));
        ASSERT_EQ(toBig(x & y), a & b);
        ASSERT_EQ(x < y, a < b);
        ASSERT_EQ(x == y, a == b);
        // Zero has no highest set bit to ask for, so its length is given separately.
        ASSERT_EQ(x.bitLength(), a == 0 ? 0 : msb(a) + 1);
    }
}

TYPED_TEST(VarIntTest, ReadsAndWritesOnlyTheBitsThatLieInside) {
    constexpr unsigned kN = TestFixture::kWidth;
    for (int round = 0; round < kRounds; ++round) {
        const Big a = this->randomValue();
        const int pos = this->randomPosition();
        const int count = static_cast<int>(this->random() % 70);
        const uint64_t written = this->random();
        SCOPED_TRACE(testing::Message() << a << ", " << count << " bits at " << pos);
        const unsigned used = std::min(count, 64);
        auto x = toVarInt<kN>(a);

        ASSERT_EQ(x.get_bits(pos, count), wrapped(shiftedLeft(a, -pos), used));

        x.set_bits(pos, count, written);
        const Big field = shiftedLeft(ones(used), pos);
        // Subtracting the old field clears it without a borrow, then the new bits go in: 0b1011
        // with 0b10 written to two bits at 1 gives 9 + 4, or 0b1101. Bits beyond the width are
        // cut.
        ASSERT_EQ(toBig(x), wrapped(a - (a & field) + (shiftedLeft(written, pos) & field), kN));
    }
}

TYPED_TEST(VarIntTest, ShiftsInZerosOrTheSign) {
    constexpr unsigned kN = TestFixture::kWidth;
    for (int round = 0; round < kRounds; ++round) {
        const Big a = this->randomValue();
        const int distance = this->randomDistance();
        SCOPED_TRACE(testing::Message() << a << " by " << distance);
        varint_s<kN> x(toVarInt<kN>(a));
        // Two's complement: at width 5, the bits of 16 mean 16 - 32 = -16.
        const Big signedValue = bit_test(a, kN - 1) ? a - powerOfTwo(kN) : a;

        ASSERT_EQ(toBig(x.bits() << distance), wrapped(shiftedLeft(a, distance), kN));
        ASSERT_EQ((x << distance).bits(), x.bits() << distance);
        // This changes x, so it must follow the checks that read the drawn value.
        ASSERT_EQ(toBig((x >>= distance).bits()), wrapped(shiftedLeft(signedValue, -distance), kN));
    }

    const auto allOnes = varint_u<kN>::allOnes();
    EXPECT_TRUE((allOnes << INT_MAX).isZero());
    // INT_MIN has no positive counterpart in int, so a shift that merely negated its distance
    // would overflow here.
    EXPECT_TRUE((allOnes << INT_MIN).isZero());
    EXPECT_EQ((varint_s<kN>(allOnes) >>= INT_MAX).bits(), allOnes);
    EXPECT_TRUE((varint_s<kN>(allOnes) >>= INT_MIN).bits().isZero());
}

TYPED_TEST(VarIntTest, CutsWhatItIsMadeOf) {
    constexpr unsigned kN = TestFixture::kWidth;
    const unsigned long chunks[] = {~0UL, ~0UL, ~0UL, ~0UL, ~0UL};
    EXPECT_EQ(toBig(varint_u<kN>(~0UL)), ones(std::min(kN, 64U)));
    EXPECT_EQ(toBig(varint_u<kN>(chunks, 1)), ones(std::min(kN, 62U)));
    EXPECT_EQ(toBig(varint_u<kN>(chunks, 5)), ones(kN));
}

TYPED_TEST(VarIntTest, PassesThroughADataWord) {
    constexpr unsigned kN = TestFixture::kWidth;
    const Big a = this->randomValue() | 1 | powerOfTwo(kN - 1);
    const auto x = toVarInt<kN>(a);

    const Data word = x.toData();
    EXPECT_EQ(word.size(), kN);
    EXPECT_EQ(word.toVarIntU<kN>(), x);

    Data wider = ~Data(kN + 3);
    x.copyTo(wider);
    // The three bits above the value were ones and must stay so, which adds 7 times 2^kN.
    EXPECT_EQ(toBig(wider.toVarIntU<kN + 3>()), a + 7 * powerOfTwo(kN));
}

}  // namespace
}  // namespace vadarovozu::test
