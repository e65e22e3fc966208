/*
 * Compares words of a width chosen at run time with a big-integer model, then pins down edge cases
 * by hand. The parameterized tests build random words for each width, apply an operation to the
 * word and to its model, and compare through valueOf(), which reads the stored chunks of 62 bits.
 * Results are expected modulo two to the power of the width. The remaining tests cover extreme
 * arguments, words without a width, printing, files and bit fields.
 */
#include <climits>
#include <fstream>
#include <random>
#include <sstream>

#include <gmock/gmock.h>

#include "core/BitField.h"
#include "core/DynamicVarUInt.h"
#include "tests/support/BigInt.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

using namespace std::string_literals;
using testing::AllOf;
using testing::EndsWith;
using testing::StartsWith;

// Most of these lie on or next to a multiple of the 62-bit chunk or the 64-bit integer, where
// carries and masks change over.
constexpr unsigned kWidths[] = {1, 61, 62, 63, 64, 65, 124, 125, 1536, 3072};

/// Adds the chunks as they are stored, so a stray bit in any of them shows as a wrong value.
Big valueOf(const Data& word) {
    Big value = 0;
    // Rounds the number of chunks up, so 62 bits take one chunk and 63 take two. The highest chunk
    // comes first, as each step moves the sum up by 62 bits.
    for (unsigned i = (word.size() + 61) / 62; i-- > 0;) {
        // A chunk keeps its two top bits clear. The sum alone would not tell such a bit from one
        // in the next chunk.
        EXPECT_EQ(word.get_chunk(i) >> 62, 0U);
        value = (value << 62) + word.get_chunk(i);
    }
    return value;
}

class WordTest : public testing::TestWithParam<unsigned> {
protected:
    static constexpr int kRounds = 60;

    int between(int low, int high) { return std::uniform_int_distribution(low, high)(random); }
    // Reaches more than a chunk beyond either end of the word, negative positions included.
    int anyPosition() { return between(-70, static_cast<int>(width) + 70); }
    // Half the draws give the width under test, the others any width from the list, so operands of
    // equal and of mixed width both occur.
    unsigned anyWidth() { return between(0, 1) ? width : kWidths[between(0, std::size(kWidths) - 1)]; }

    /// Rich in the runs of ones and zeros that carries travel through.
    Data anyWord(unsigned bits) {
        Data word(bits);
        // Styles 0 to 2 fill the whole word with zeros, ones or random bits, and style 3 chooses
        // anew for each chunk.
        const int style = between(0, 3);
        for (int pos = 0; pos < static_cast<int>(bits); pos += 62) {
            const uint64_t choices[] = {0, ~uint64_t{0}, random()};
            // The last piece may reach past the top of the word, where set_bits drops the excess.
            word.set_bits(pos, 62, choices[style < 3 ? style : between(0, 2)]);
        }
        return word;
    }

    void expectWraps(const Data& word, const Big& exact) const {
        EXPECT_EQ(word.size(), width);
        EXPECT_EQ(valueOf(word), exact & ones(width));
    }

    const unsigned width = GetParam();
    // Seeded with the width, so each run repeats the same words and a failure can be reproduced.
    std::mt19937_64 random{width};
};

INSTANTIATE_TEST_SUITE_P(Width, WordTest, testing::ValuesIn(kWidths), testing::PrintToStringParamName());

TEST_P(WordTest, ComputesLikeABigInteger) {
    const Big modulus = Big(1) << width;
    for (int round = 0; round < kRounds; ++round) {
        Data a = anyWord(width);
        const Data b = anyWord(anyWidth());
        const Big x = valueOf(a);
        const Big y = valueOf(b);

        expectWraps(a + b, x + y);
        // b may be wider than a, so y is reduced first. Adding the modulus keeps the model from
        // going below zero: for width 1, x = 0 and y = 3 it gives 0 + 2 - 1 = 1.
        expectWraps(a - b, x + modulus - y % modulus);
        expectWraps(a * b, x * y);
        expectWraps(a & b, x & y);
        expectWraps(a | b, x | y);
        expectWraps(a ^ b, x ^ y);
        expectWraps(~a, ones(width) - x);
        // For x = 0 this is the modulus itself, which the mask in expectWraps turns into 0.
        expectWraps(-a, modulus - x);
        expectWraps(+a, x);
        EXPECT_EQ(std::tuple(a == b, a != b, a<b, a <= b, a> b, a >= b),
                  std::tuple(x == y, x != y, x<y, x <= y, x> y, x >= y));
        EXPECT_EQ(static_cast<bool>(a), x != 0);

        // The four steps depend on each other: a becomes x + 1, x, x - 1 and x again. The postfix
        // forms must return the value from before the step.
        expectWraps(a++, x);
        expectWraps(a--, x + 1);
        expectWraps(--a, x + modulus - 1);
        expectWraps(++a, x);
        // The operand is also the target, so the sum must not read chunks it has already
        // overwritten. Afterwards a holds 2x, which is why its square below is 4 * x * x.
        expectWraps(a += a, 2 * x);
        expectWraps(a *= a, 4 * x * x);
    }
}

TEST_P(WordTest, ShiftsSlicesAndJoinsLikeABigInteger) {
    for (int round = 0; round < kRounds; ++round) {
        const Data a = anyWord(width);
        const Data b = anyWord(anyWidth());
        const Big x = valueOf(a);
        const int distance = anyPosition();
        const unsigned pos = std::abs(distance);
        const uint64_t value = random();

        // A negative distance shifts the other way, so << by -3 must equal >> by 3.
        expectWraps(a << distance, shiftedLeft(x, distance));
        expectWraps(a >> long{distance}, shiftedLeft(x, -distance));
        expectWraps(Data(width, b), valueOf(b));
        expectWraps(Data(width, value), value);
        expectWraps(Data(a) = value, value);
        expectWraps(Data(width, value, pos), Big(value) << pos);
        // Bits of a slice that lie beyond the word read as zero, even when the slice starts past
        // its end.
        EXPECT_EQ(valueOf(a.slice(pos, b.size())), (x >> pos) & ones(b.size()));
        // The word that cat() is called on becomes the upper part and its argument the lower.
        EXPECT_EQ(valueOf(a.cat(b)), (x << b.size()) | valueOf(b));
        EXPECT_EQ(a.cat(b).size(), width + b.size());
    }
}

TEST_P(WordTest, ReadsAndWritesBitsLikeABigInteger) {
    for (int round = 0; round < 5 * kRounds; ++round) {
        Data a = anyWord(width);
        const auto replaced = [&](const Big& bits, int pos, int count) {
            const Big field = shiftedLeft(ones(count), pos);
            // Setting all bits of the field and then subtracting it clears the field without a
            // complement. For 1010 with two bits at position 1, the field is 0110: 1110 - 0110 =
            // 1000, and the new bits are added to that.
            return (valueOf(a) | field) - field + (shiftedLeft(bits, pos) & field);
        };
        const int pos = anyPosition();
        const int count = between(0, 1) ? 64 : between(-2, 70);
        // A count below zero means no bits and one above 64 means 64.
        const int usable = std::clamp(count, 0, 64);
        const uint64_t value = random();

        // At a negative position the missing low bits read as zero: with pos = -3, bit 0 of the
        // word turns up as bit 3 of the result.
        EXPECT_EQ(a.get_bits(pos, count), shiftedLeft(valueOf(a), -pos) & ones(usable));
        EXPECT_EQ(a.get_bit(pos), (shiftedLeft(valueOf(a), -pos) & 1) == 1);

        // Has to be computed before the write, since `replaced` reads the current value of a.
        Big expected = replaced(value, pos, usable);
        a.set_bits(pos, count, value);
        expectWraps(a, expected);

        expected = replaced(value >> 63, pos, 1);
        a.set_bit(pos, value >> 63);
        expectWraps(a, expected);

        const Data source = anyWord(anyWidth());
        const int from = between(0, static_cast<int>(source.size()));
        const int length = between(0, 300);
        // The copy may ask for more bits than the source has left, and those must be written as
        // zeros and not skipped.
        expected = replaced(valueOf(source) >> from, std::abs(pos), length);
        a.copyBits(std::abs(pos), source, from, length);
        expectWraps(a, expected);
    }
}

TEST_P(WordTest, ConvertsToAndFromLittleEndianBytesOfAnyLength) {
    for (int round = 0; round < kRounds; ++round) {
        // Half the buffers fit the word exactly. The others range from empty to well beyond it.
        std::vector<std::byte> bytes(between(0, 1) ? (width + 7) / 8 : between(0, static_cast<int>(width) / 8 + 20));
        const auto valueOfBytes = [&] {
            Big value = 0;
            for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) + static_cast<int>(bytes[i]);
            return value;
        };
        Data word = anyWord(width);
        word.toBytes(bytes);
        EXPECT_EQ(valueOfBytes(), valueOf(word) & ones(8 * static_cast<unsigned>(bytes.size())));

        for (std::byte& byte : bytes) byte = static_cast<std::byte>(random());
        word.fromBytes(bytes);
        // Since the word held random bits before, this also shows that a short buffer clears the
        // upper bits and a long one is cut at the width.
        expectWraps(word, valueOfBytes());
    }
}

TEST(DynamicVarUIntTest, ExtremeAmountsAndPositionsFallOutsideTheWord) {
    Data word = ~Data(100);
    // Cut to 32 bits, the amounts around 1L << 32 would become 0 or 1 and leave bits in place.
    // LONG_MIN is there because its negation overflows.
    for (const long amount : {100L, 1L << 32, (1L << 32) + 1, -(1L << 32), LONG_MAX, LONG_MIN}) {
        EXPECT_EQ((word << amount) | (word >> amount), Data(100)) << amount;
    }
    // Taken as a signed number, ULONG_MAX would be -1 and shift by one bit the other way.
    EXPECT_EQ((word << ULONG_MAX) | (word >> UINT_MAX) | (word >> INT_MIN) | word.slice(UINT_MAX, 100), Data(100));

    for (const int pos : {INT_MIN, INT_MAX}) {
        // Position plus count overflows an int for INT_MAX, so the range cannot be checked by a
        // plain sum. The write must leave the word untouched.
        word.set_bits(pos, INT_MAX, 0);
        EXPECT_EQ(word.get_bits(pos, INT_MAX), 0U);
    }
    EXPECT_EQ(word, ~Data(100));

    // 100 bits fill chunks 0 and 1, and hence half chunks 0 to 3, so these are the first indices
    // outside.
    EXPECT_FAILS(word.get_chunk(2), "Chunk 2 lies outside a DynamicVarUInt of 100 bits.");
    EXPECT_THROW(word.get_half_chunk(4), SimException);
}

TEST(DynamicVarUIntTest, ConvertsToIntegersAndGivesAccessToSingleBits) {
    Data word(70, 0xFEDCBA9876543280);
    EXPECT_EQ(static_cast<long>(word), -0x0123456789ABCD80);
    EXPECT_EQ(static_cast<unsigned>(word), 0x76543280U);
    EXPECT_EQ(static_cast<signed char>(word), -128);
    // A half chunk has 31 bits, so this one holds bits 31 to 61. The next starts at bit 62 and
    // finds the two top bits of the 64-bit value.
    EXPECT_EQ(word.get_half_chunk(1), 0x7DB97530U);
    EXPECT_EQ(word.get_half_chunk(2), 3U);

    word[69] = word[68] = true;
    // Must copy the bit that the right side refers to, and not make the left side refer to bit 69.
    word[0] = word[69];
    word[7] = false;
    // Bits 68 and 69 are bits 4 and 5 of the upper six, which gives 0x30. In the lowest byte, 0x80
    // loses bit 7 and gains bit 0, which gives 0x01.
    EXPECT_EQ(word, Data(6, 0x30).cat(Data(64, 0xFEDCBA9876543201)));
    EXPECT_TRUE(std::as_const(word)[69]);
}

TEST(DynamicVarUIntTest, AssignmentGivesAWidthOnceAndThenInsistsOnIt) {
    Data word;
    // Assigning a word without a width leaves the width open, so the 16-bit word below is still
    // accepted.
    word = Data();
    EXPECT_EQ(word.size(), 0U);

    word = Data(16, 5);
    EXPECT_FAILS(word = Data(32, 6), "When assigning to a DynamicVarUInt LHS(16) != RHS(32)");
    EXPECT_FAILS(word = Data(), "When assigning to a DynamicVarUInt LHS(16) != RHS(0)");
    // A refused assignment must leave both width and value as they were.
    EXPECT_EQ(word.size(), 16U);
    EXPECT_EQ(word.toUInt64(), 5U);
}

TEST(DynamicVarUIntTest, NotANumberNamesTheOperationThatNeededItsBits) {
    // The name in the message is that of the operation which finds the missing bits. So `some ^
    // none` reports operator^= and `--none` reports operator+=.
    Data none(0, 5);
    Data some(8);
    std::ofstream out;
    std::ifstream in;
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"operator^=", [&] { some ^ none; }},
        {"operator|=", [&] { none | some; }},
        {"operator&=", [&] { some& none; }},
        {"operator~", [&] { ~none; }},
        {"operator==", [&] { (void)(some == none); }},
        {"operator!=", [&] { (void)(none != some); }},
        {"operator>=", [&] { (void)(some >= none); }},
        {"operator>", [&] { (void)(some > none); }},
        {"operator<=", [&] { (void)(some <= none); }},
        {"operator<", [&] { (void)(some < none); }},
        {"operator++", [&] { none++; }},
        {"operator+=", [&] { some + none; }},
        {"operator+=", [&] { --none; }},
        {"operator-", [&] { some - none; }},
        {"operator+", [&] { +none; }},
        {"operator*", [&] { some* none; }},
        {"operator>>=", [&] { none.slice(0, 1); }},
        {"operator<<=", [&] { none << 1; }},
        {"operator=", [&] { none = 1; }},
        {"operator bool", [&] { (void)static_cast<bool>(none); }},
        {"set_bit", [&] { none[0] = true; }},
        {"get_bit", [&] { none.get_bit(0); }},
        {"set_bits", [&] { none.set_bits(0, 1, 1); }},
        {"get_bits", [&] { none.toUInt64(); }},
        {"get_chunk", [&] { none.get_chunk(0); }},
        {"get_half_chunk", [&] { none.get_half_chunk(0); }},
        {"writeBinary", [&] { none.writeBinary(out); }},
        {"readBinary", [&] { none.readBinary(in); }},
    };
    for (const auto& operation : cases) {
        EXPECT_FAILS(operation.second(),
                     AllOf(StartsWith("Cannot perform operations on not-a-number DynamicVarUInt instance at line "),
                           EndsWith(" in " + operation.first + "().")));
    }

    // Copying or widening a word without a width is allowed, and the value 5 it was built with
    // does not reappear. The plain form has no bytes to move, so it succeeds even on files that
    // were never opened.
    EXPECT_EQ(Data(none).size(), 0U);
    EXPECT_EQ(Data(70, none), Data(70));
    EXPECT_TRUE(none.writePlainBinary(out) && none.readPlainBinary(in));
}

TEST(DynamicVarUIntTest, PrintsPaddedHexadecimalAndLeavesTheFlagsAlone) {
    std::ostringstream out;
    out << std::oct << std::showbase;
    const auto flags = out.flags();
    // One digit stands for up to four bits, so 48 bits print as 12 digits and 65 bits as 17. The
    // final 8 shows that the octal flags still apply to other numbers.
    out << Data(48, 0x1A) << ' ' << Data(1, 1) << ' ' << ~Data(65) << ' ' << Data() << ' ' << 8;
    EXPECT_EQ(out.str(), "00000000001A 1 1FFFFFFFFFFFFFFFF ? 010");
    EXPECT_EQ(out.flags(), flags);
}

TEST(DynamicVarUIntTest, FilesHoldChunksOrPlainBytes) {
    const TempDirectory directory;
    const Data word(63, 0x7102030405060708);
    {
        std::ofstream out(directory / "words", std::ios::binary);
        EXPECT_TRUE(word.writeBinary(out) && word.writePlainBinary(out));
        out.close();
        EXPECT_FALSE(word.writeBinary(out) || word.writePlainBinary(out));
    }
    // Bit 62 is the first bit of the second chunk. The raw form therefore shows 0x31 as the top
    // byte of chunk 0 and then a chunk of 1, while the plain form keeps 0x71 in a single run of
    // eight bytes.
    EXPECT_EQ(readFile(directory / "words"), "\10\7\6\5\4\3\2\x31\1\0\0\0\0\0\0\0\10\7\6\5\4\3\2\x71"s);

    std::ifstream in(directory / "words", std::ios::binary);
    Data raw(63);
    Data plain(63);
    EXPECT_TRUE(raw.readBinary(in) && plain.readPlainBinary(in));
    EXPECT_EQ(raw, word);
    EXPECT_EQ(plain, word);
    EXPECT_FALSE(raw.readBinary(in) || plain.readPlainBinary(in));
}

TEST(DynamicVarUIntTest, AFileCannotSetBitsOutsideTheWord) {
    const TempDirectory directory;
    // A 70-bit word takes two chunks of 8 bytes. The first read finds its 16 bytes and the second
    // is one short, and neither may leave bits above the width.
    writeFile(directory / "ones", std::string(16 + 15, '\xFF'));
    std::ifstream in(directory / "ones", std::ios::binary);
    for (const bool complete : {true, false}) {
        Data word(70);
        EXPECT_EQ(word.readBinary(in), complete);
        EXPECT_LE(valueOf(word), ones(70));
    }
}

TEST(BitFieldTest, TouchesOnlyItsOwnBits) {
    constexpr BitField kField{.offset = 56, .width = 7};
    uint64_t integer = 0x8100000000000001;
    Data word(64, integer);
    // The field covers bits 56 to 62, and 0x142 is cut to its low seven bits, 0x42. Bit 63 must
    // survive, so the top byte goes from 0x81 to 0xC2.
    kField.set(integer, 0x142);
    kField.set(word, 0x142);
    EXPECT_EQ(integer, 0xC200000000000001);
    EXPECT_EQ(word.toUInt64(), integer);
    EXPECT_EQ(kField.of(integer), 0x42U);
    EXPECT_EQ(kField.of(word), 0x42U);
}

}  // namespace
}  // namespace vadarovozu::test
