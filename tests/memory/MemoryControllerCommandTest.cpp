/*
 * Checks the layout of a 64-bit command word in both directions: compose packs a tag, a stream
 * select, an increment or flag command, a size and an address, and the getters take them out
 * again. The mode decides what the low bits mean, since a word of size 0 is a flag command whose
 * low 32 bits are a mask. Later cases cover the printed form, the pad widths and the selects that
 * abort.
 */
#include <cstdint>

#include <gmock/gmock.h>

#include "memory/MemoryControllerCommand.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

using Command = MemoryControllerCommand;

TEST(MemoryControllerCommandTest, ReadsEachFieldOfDataAndFlagCommands) {
    // A tagged read of 4 bursts from 0x100 on stream 0, stepping by 1.
    const Data read = Command::compose(true, 0b1, 1, 4, 0x100);
    EXPECT_EQ(read.toUInt64(), uint64_t{1} << 63 | uint64_t{1} << 48 | uint64_t{1} << 40 | uint64_t{4} << 32 | 0x100);
    EXPECT_FALSE(Command::isCmdMode(read));
    EXPECT_EQ(Command::getAddress(read), 0x100U);
    EXPECT_EQ(Command::getNumberOfBursts(read), 4U);
    EXPECT_EQ(Command::getIncrement(read), 1U);
    EXPECT_EQ(Command::getStreamSelect(read), 0U);
    EXPECT_EQ(Command::getTag(read), 1U);

    // An untagged SetFlags of 0x5 for stream 2.
    const Data set = Command::compose(false, 0b100, Command::SetFlags, 0, 0x5);
    // Select 0b100 starts at bit 48 and so sets bit 50, and SetFlags is a 2 in the increment's
    // place. The size bits stay 0, which is what makes isCmdMode true.
    EXPECT_EQ(set.toUInt64(), uint64_t{1} << 50 | uint64_t{2} << 40 | 0x5);
    EXPECT_TRUE(Command::isCmdMode(set));
    EXPECT_EQ(Command::getCmd(set), 2U);
    EXPECT_EQ(Command::getFlags(set), 5U);
    EXPECT_EQ(Command::getStreamSelect(set), 2U);
    EXPECT_EQ(Command::getTag(set), 0U);

    // Bits 27 to 31 belong to the mask, not to the address.
    const Data high = Command::compose(false, 1, 0, 1, 0xF8000123);
    EXPECT_EQ(Command::getAddress(high), 0x123U);
    EXPECT_EQ(Command::getFlags(high), 0xF8000123U);
}

TEST(MemoryControllerCommandTest, StepsInBurstsOrInBlocksOf512) {
    const struct {
        uint64_t field;
        // Bit 7 of the field picks the unit and the lower seven bits the count: 0x85 is 5 blocks
        // of 512, so 2560, while 0x05 is 5 bursts. 0x80 is therefore a step of 0.
        uint64_t increment;
    } cases[] = {{0x05, 5}, {0x85, 2560}, {0x80, 0}, {0xFF, 127 * 512}, {0x7F, 127}};
    for (const auto& c : cases) {
        const Data cmd = Command::compose(false, 1, c.field, 1, 0);
        EXPECT_EQ(Command::getIncrementAndMode(cmd), c.field);
        EXPECT_EQ(Command::getIncrement(cmd), c.increment) << c.field;
    }
}

TEST(MemoryControllerCommandTest, SelectsTheLowestStreamThatIsSet) {
    const struct {
        uint64_t select;
        // The number of the lowest set bit: 0b0110 has bits 1 and 2, which gives 1, and 0x4000 is
        // the highest of the 15 streams.
        uint32_t stream;
    } cases[] = {{0b0110, 1}, {0x4000, 14}, {0x7FFF, 0}, {0b1000, 3}};
    for (const auto& c : cases) {
        const Data cmd = Command::compose(false, c.select, 0, 1, 0);
        EXPECT_EQ(Command::getStreamSelectOneHotValue(cmd), c.select);
        EXPECT_EQ(Command::getStreamSelect(cmd), c.stream);
    }
}

TEST(MemoryControllerCommandTest, PrintsTheFiveFieldsOnOneLine) {
    EXPECT_EQ(standardOutputOf([] { Command::print(Command::compose(true, 1, 1, 4, 0x100)); }),
              "address(0,27): 256 size(32,8): 4 inc(40,8): 1 stream(48,15): 1 tag(63,1): 1 ");
    // A null word can be described, though getStreamSelect aborts on it, because the text shows
    // the raw select: 0b10 prints as 2, not as stream 1.
    EXPECT_EQ(Command::describe(Data(64, 0)),
              "address(0,27): 0 size(32,8): 0 inc(40,8): 0 stream(48,15): 0 tag(63,1): 0 ");
    // A flag command's mask shows only as far as the address reaches.
    EXPECT_EQ(Command::describe(Command::compose(false, 2, 2, 0, 0xFFFFFFFF)),
              "address(0,27): 134217727 size(32,8): 0 inc(40,8): 2 stream(48,15): 2 tag(63,1): 0 ");

    const auto fields = Command::getOutputStreamFormatDescription(3);
    ASSERT_EQ(fields.size(), 5U);
    EXPECT_EQ(fields[4].name, "tag");
    EXPECT_EQ(fields[4].offset, 63);
}

TEST(MemoryControllerCommandTest, SplitsTheFieldsAProducerFills) {
    const Command layout(7, 27, 8);
    EXPECT_EQ(layout.getSizeWidth() + layout.getSizePad(), 8U);
    // 8 bits of size less the 7 in use leave 1, and 32 bits of address less 27 leave 5.
    EXPECT_EQ(layout.getSizePad(), 1U);
    EXPECT_EQ(layout.getAddressPad(), 5U);
    EXPECT_EQ(layout.getTagSize() + 15 + layout.getIncWidth() + 8 + 32, Command::getCommandWidth());
    EXPECT_EQ(layout.getStreamSelectSizeAndPad(15), std::make_pair(15U, 0U));
    EXPECT_EQ(layout.getStreamSelectSizeAndPad(1), std::make_pair(1U, 14U));
}

TEST(MemoryControllerCommandDeathTest, AbortsOnSelectsThatOurCodeNeverMakes) {
    const Command layout(8, 27, 8);
    EXPECT_DEATH(layout.getStreamSelectSizeAndPad(0), "0 < number_of_streams && number_of_streams <= 15");
    EXPECT_DEATH(layout.getStreamSelectSizeAndPad(16), "0 < number_of_streams && number_of_streams <= 15");
    // The 1 lands in the address, so the select is 0 and has no lowest bit to return.
    EXPECT_DEATH(Command::getStreamSelect(Data(64, 1)), "onehot != 0");
}

}  // namespace
}  // namespace vadarovozu::test
