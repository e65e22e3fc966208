/*
 * Checks how the controller's FIFO streams turn queued commands into DRAM bursts or flag register
 * changes, by driving the streams directly. The tests queue composed commands, push or pop bus
 * words, ask valid() whether the next command can run, and call execute() to run it against a RAM
 * that records addresses and bursts. Both helpers work on the fixture's one flag register, so a
 * change that a command makes stays visible afterwards. A burst is two bus words, and the first
 * through the FIFO is the low half.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "memory/MemoryControllerCommand.h"
#include "memory/MemoryControllerStreams.h"
#include "tests/memory/Environment.h"
#include "tests/memory/Memory.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;

constexpr unsigned kBus = 384;
constexpr FifoConfig kData{kBus, 16};
constexpr FifoConfig kCommands{64, 4};

// Covers `bursts` bursts from `address`, adding a step given by `increment` after each.
// executeCommand returns `tag`, which also decides whether the stream reports done afterwards.
Data dataCommand(uint64_t bursts, uint64_t address, uint64_t increment = 1, bool tag = false) {
    return MemoryControllerCommand::compose(tag, 1, increment, bursts, address);
}

// A command of zero bursts acts on the flag register: the operation takes the place of the
// increment, and the mask that of the address.
Data flagCommand(uint32_t operation, uint32_t mask, bool tag = false) {
    return MemoryControllerCommand::compose(tag, 1, operation, 0, mask);
}

/// Two bus words, `low` first.
Data burstOf(const Data& low, const Data& high) {
    return high.cat(low);
}

class StreamsTest : public testing::Test {
protected:
    Board board{smallBoard()};
    const MemoryControllerConfigPtr& configuration = board.configuration();
    // The same RAM is held twice: tests prepare and inspect it through the recording type, while
    // executeCommand takes the interface pointer.
    const std::shared_ptr<RecordingRAM> ram = std::make_shared<RecordingRAM>();
    const MemoryControllerRAMInterfacePtr image = ram;
    uint32_t flags = 0;

    bool valid(const InputOutputStream& stream) const { return stream.isNextCommandValid(flags, configuration); }
    // Returns the tag of the command. It does not ask valid() first, so a test that comes straight
    // here must know that the command can run.
    bool execute(InputOutputStream& stream) { return stream.executeCommand(flags, image, configuration); }
};

TEST_F(StreamsTest, ReadWaitsUntilAllItsWordsFitAndQueuesTheLowWordOfEachBurstFirst) {
    const std::vector<Data> words = randomWords(kBus, 2, 1);
    ram->bursts.emplace(5, burstOf(words[0], words[1]));
    FifoOutputStream stream("OUTPUT_g_0", "rd", kData, kCommands);
    // Increment 0 reads the burst at address 5 four times, so 4 * 2 = 8 words must fit.
    stream.queueCommand(dataCommand(4, 5, 0));
    for (const Data& filler : randomWords(kBus, 9, 2)) stream.pushInput(0, filler);

    EXPECT_FALSE(valid(stream));  // 7 free words, 8 needed.
    stream.pop();
    ASSERT_TRUE(valid(stream));
    EXPECT_FALSE(execute(stream));

    EXPECT_EQ(stream.getNumberOfWordsInFifo(), 16U);
    for (int skipped = 0; skipped < 8; ++skipped) stream.pop();
    for (int burst = 0; burst < 4; ++burst) {
        for (const Data& word : words) {
            EXPECT_EQ(stream.peek(), word);
            stream.pop();
        }
    }
}

TEST_F(StreamsTest, StepsTheAddressByTheIncrementOfItsCommand) {
    // Up to 0x7F the increment counts bursts, as in 5 + 127 = 132. With the top bit set the step
    // is larger: 0x81 moves by 512, not by 129, to 517 and 1029.
    const struct {
        uint64_t increment;
        std::vector<uint64_t> addresses;
    } cases[] = {
        {0x00, {5, 5, 5}},
        {0x01, {5, 6, 7}},
        {0x7F, {5, 132, 259}},
        {0x81, {5, 517, 1029}},
    };
    for (const auto& expected : cases) {
        ram->reads.clear();
        FifoOutputStream stream("OUTPUT_g_0", "rd", kData, kCommands);
        stream.queueCommand(dataCommand(3, 5, expected.increment));
        execute(stream);
        EXPECT_THAT(ram->reads, ElementsAreArray(expected.addresses)) << "increment " << expected.increment;
    }
}

TEST_F(StreamsTest, WriteWaitsForAllItsWordsAndPutsTheFirstPushedLowest) {
    const std::vector<Data> words = randomWords(kBus, 6, 3);
    FifoInputStream stream("wr", "INPUT_g_0", kData, kCommands);
    // Three bursts need 6 words, and increment 2 puts them at 7, 9 and 11.
    stream.queueCommand(dataCommand(3, 7, 2, true));
    for (size_t i = 0; i < 5; ++i) stream.pushInput(0, words[i]);

    EXPECT_FALSE(valid(stream));
    stream.pushInput(0, words[5]);
    ASSERT_TRUE(valid(stream));
    EXPECT_TRUE(execute(stream));

    EXPECT_TRUE(stream.isEmpty());
    EXPECT_THAT(ram->writes, ElementsAreArray({7, 9, 11}));
    EXPECT_EQ(ram->bursts.at(7), burstOf(words[0], words[1]));
    EXPECT_EQ(ram->bursts.at(9), burstOf(words[2], words[3]));
    EXPECT_EQ(ram->bursts.at(11), burstOf(words[4], words[5]));
}

TEST_F(StreamsTest, ReportsDoneFromTheCycleAfterATaggedCommandsLastWordLeft) {
    FifoOutputStream stream("OUTPUT_g_0", "rd", kData, kCommands);
    stream.queueCommand(dataCommand(1, 0, 1, true));
    stream.queueCommand(dataCommand(1, 1, 1, false));

    execute(stream);
    stream.newCycle();
    EXPECT_FALSE(stream.isPullOutputDone(0)) << "words are left";
    stream.pullOutput(0);
    stream.pullOutput(0);
    EXPECT_FALSE(stream.isPullOutputDone(0)) << "only the controller's cycle tells";
    stream.newCycle();
    EXPECT_TRUE(stream.isPullOutputDone(0));

    // Done follows the command executed last: the untagged one takes it back, even though the FIFO
    // is empty again.
    execute(stream);
    stream.pullOutput(0);
    stream.pullOutput(0);
    stream.newCycle();
    EXPECT_FALSE(stream.isPullOutputDone(0)) << "after an untagged command";
}

TEST_F(StreamsTest, FlagCommandsWaitForTheRegisterAndChangeIt) {
    const ScopedVariable traced("VEL_MCP_FLAGS_DEBUG", "");
    // BlockUntilFlagsSet passes when all bits of the mask are set, so 0x1 fails mask 0x3.
    // BlockUntilFlagsCleared passes when none is, so 0x6 passes mask 0x1, and mask 0 passes
    // whatever the register holds. The notices print the register in decimal: 0xF0F0F0F0 is
    // 4042322160.
    const struct {
        uint32_t before;
        uint32_t operation;
        uint32_t mask;
        bool valid;
        uint32_t after;
        std::string notice;
    } cases[] = {
        {0x1, MemoryControllerCommand::BlockUntilFlagsSet, 0x3, false, 0x1,
         "MCP BlockUntilFlagsSet: BLOCKED; FlagReg: 1 Wait4Flags: 3\n"},
        {0x3, MemoryControllerCommand::BlockUntilFlagsSet, 0x3, true, 0x3, ""},
        {0x1, MemoryControllerCommand::BlockUntilFlagsCleared, 0x0, true, 0x1, ""},
        {0x1, MemoryControllerCommand::BlockUntilFlagsCleared, 0x3, false, 0x1,
         "MCP BlockUntilFlagsCleared: BLOCKED; FlagReg: 1 Wait4Flags: 3\n"},
        {0x6, MemoryControllerCommand::BlockUntilFlagsCleared, 0x1, true, 0x6, ""},
        {0xF0F0F0F0, MemoryControllerCommand::ClearFlags, 0xFFFFFFFF, true, 0,
         "MCP ClearFlags: Reg: 4042322160 NewReg: 0\n"},
        {0x1, MemoryControllerCommand::SetFlags, 0x2, true, 0x3, "MCP SetFlags: Reg: 1 NewReg: 3\n"},
        {0x1, MemoryControllerCommand::NoOperation, 0x2, true, 0x1, ""},
        {0x1, MemoryControllerCommand::UNDEF1, 0x2, true, 0x1,
         "WARNING: MemoryController received UNDEF1 command! Ignoring.\n"},
        {0x1, MemoryControllerCommand::UNDEF2, 0x2, true, 0x1,
         "WARNING: MemoryController received UNDEF2 command! Ignoring.\n"},
        {0x1, MemoryControllerCommand::UNDEF3, 0x2, true, 0x1,
         "WARNING: MemoryController received UNDEF3 command! Ignoring.\n"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << expected.operation << ", mask " << expected.mask);
        FifoInputStream stream("wr", "INPUT_g_0", kData, kCommands);
        stream.queueCommand(flagCommand(expected.operation, expected.mask, true));
        flags = expected.before;
        bool isValid = false;
        bool tag = false;
        // A blocked command is not executed, so its notice comes from the validity check, and the
        // capture has to span both calls. `tag` then stays false, which is why it can be compared
        // with `valid` below.
        const std::string notice = standardOutputOf([&] {
            isValid = valid(stream);
            if (isValid) tag = execute(stream);
        });
        EXPECT_EQ(isValid, expected.valid);
        EXPECT_EQ(flags, expected.after);
        EXPECT_EQ(notice, expected.notice);
        EXPECT_EQ(tag, expected.valid) << "the tag of an executed flag command counts";
    }
}

TEST_F(StreamsTest, TracesOnlyWhenAskedWhenTheStreamIsMade) {
    // The variable is set only while the streams are made and taken back before the action, so any
    // trace shows that a stream remembers the switch from its construction. The unique_ptr lets
    // that scope end early.
    const auto traceOf = [&](bool traced, auto action) {
        auto switched = std::make_unique<ScopedVariable>("VEL_MCP_MEMCTRSTREAM_DEBUG", traced ? "" : nullptr);
        FifoInputStream writer("wr", "INPUT_g_0", kData, kCommands);
        FifoOutputStream reader("OUTPUT_g_0", "rd", kData, kCommands);
        switched.reset();
        return standardOutputOf([&] { action(writer, reader); });
    };
    const auto writeAndRead = [&](FifoInputStream& writer, FifoOutputStream& reader) {
        writer.queueCommand(dataCommand(1, 2));
        writer.pushInput(0, Data(kBus, 0xAB));
        writer.pushInput(0, Data(kBus, 0xCD));
        execute(writer);
        reader.queueCommand(dataCommand(1, 2));
        execute(reader);
    };
    // A 384-bit word prints as 96 hexadecimal digits, the high word of a burst first. CD, pushed
    // second, therefore stands before AB.
    const std::string zeros(96 - 2, '0');
    const std::string burst = zeros + "CD" + zeros + "AB";

    EXPECT_EQ(traceOf(false, writeAndRead), "");
    EXPECT_EQ(traceOf(true, writeAndRead),
              "wrote burst (2, 768): " + burst + "\n read burst (2, 768): " + burst + "\n");
    // Corruption turns the lowest byte from AB into AA, and the fault report has to show both the
    // burst written and the one read back.
    ram->corrupting = true;
    EXPECT_THAT(traceOf(true, writeAndRead), HasSubstr("MEMORY FAULT when writing to address: 2\nwrote burst: " +
                                                       burst + "\n read burst: " + zeros + "CD" + zeros + "AA\n"));
}

TEST_F(StreamsTest, ACommandForMoreWordsThanTheFifoHoldsEndsTheSimulation) {
    FifoOutputStream stream("OUTPUT_g_0", "rd", kData, kCommands);
    stream.queueCommand(dataCommand(9, 0));  // 18 words of 16.
    // 18 words could never fit into 16 places, so the check fails instead of answering false,
    // which would mean waiting for ever.
    EXPECT_FAILS(valid(stream), HasSubstr("num_bursts * burst_word_size <= m_fifo.getCapacity()"));
}

TEST_F(StreamsTest, ResetDropsWordsCommandsAndTheEndOfTheData) {
    FifoOutputStream stream("OUTPUT_g_0", "rd", kData, kCommands);
    // A tagged command without data makes the stream done at the next cycle, as no words have to
    // leave first. The word and the command added below give reset() the other two things to drop.
    stream.queueCommand(flagCommand(MemoryControllerCommand::NoOperation, 0, true));
    execute(stream);
    stream.newCycle();
    ASSERT_TRUE(stream.isPullOutputDone(0));
    stream.pushInput(0, Data(kBus, 1));
    stream.queueCommand(dataCommand(1, 0));

    stream.reset();
    EXPECT_TRUE(stream.isPullOutputEmpty(0));
    EXPECT_FALSE(stream.isPullOutputDone(0));
    EXPECT_EQ(stream.getCommandCount(), 0U);
    EXPECT_FAILS(stream.getNextCommand(), "Command queue empty \n");
}

TEST_F(StreamsTest, RefusesAWordOfAnotherWidthAndKeepsTheFifo) {
    FifoInputStream stream("wr", "INPUT_g_0", kData, kCommands);
    EXPECT_FAILS(stream.pushInput(0, Data(64, 1)), HasSubstr("width 64"));
    EXPECT_TRUE(stream.isEmpty());
}

}  // namespace
}  // namespace vadarovozu::test
