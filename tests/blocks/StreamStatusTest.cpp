/*
 * Checks the registers that push and pull stream monitors offer to the host: cycle counts, flags
 * and checksums. A test usually puts one monitor in a Chain between a feeder and a collector,
 * scripts their pauses as strings with one character per cycle, steps the chain and reads the
 * registers back through readingOf() or flagTrace(). The remaining tests cover register names and
 * widths, the timing seen by the neighbours, and the errors of a monitor that lacks a connection.
 */
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "blocks/StreamStatus.h"
#include "tests/blocks/Chain.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

constexpr uint64_t kPushFlag = 16;
constexpr uint64_t kWaitingFlag = 32;
constexpr uint64_t kDoneFlag = 64;
// Longer than any run of waiting cycles in the tests that use it, so the slow flag, bit 0, stays
// clear there.
constexpr uint32_t kNoThreshold = 1000;

uint64_t registerOf(const ManagerBlock& monitor, const std::string& name) {
    // The name must be one the monitor has: getMappedReg() returns null for others, and the result
    // is dereferenced unchecked.
    return monitor.getMappedReg("StreamStatus_OUT_" + name)->getData().toUInt64();
}

/// What the host reads.
struct Reading {
    uint64_t working;
    uint64_t active;
    uint64_t waiting;
    uint64_t flags;

    bool operator==(const Reading&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Reading& r) {
        return out << "working " << r.working << ", active " << r.active << ", waiting " << r.waiting << ", flags "
                   << r.flags;
    }
};

Reading readingOf(const ManagerBlock& monitor) {
    return {.working = registerOf(monitor, "working_cycles"),
            .active = registerOf(monitor, "active_cycles"),
            .waiting = registerOf(monitor, "waiting_cycles"),
            .flags = registerOf(monitor, "flags")};
}

/// Steps the chain, and marks each cycle in which the flags have `flag`.
std::string flagTrace(Chain& chain, const ManagerBlock& monitor, size_t cycles, uint64_t flag) {
    std::string marks;
    for (size_t i = 0; i < cycles; ++i) {
        chain.step();
        // The register is read after the step, so mark i shows the flags as cycle i + 1 leaves
        // them.
        marks += (registerOf(monitor, "flags") & flag) != 0 ? '#' : '.';
    }
    return marks;
}

TEST(StreamStatusTest, APushMonitorCountsTheWordsTheCycleOfTheLastAndTheWaitsBeforeIt) {
    const struct {
        size_t words;
        const char* stalled;  // By cycle, from the first.
        const char* waiting;  // Seen a cycle late.
        Reading reading;
    } cases[] = {
        {3, "", "....................", {.working = 3, .active = 4, .waiting = 0, .flags = kPushFlag}},
        {12, "....#####", ".....#####..........", {.working = 12, .active = 18, .waiting = 5, .flags = kPushFlag}},
    };
    for (const auto& c : cases) {
        auto monitor = std::make_shared<PushStreamStatusSync>("monitor", kNoThreshold, 0);
        Chain chain({monitor}, letters(std::string(c.words, 'a')));
        // A feeder that does not end keeps the done flag out of the reading.
        chain.feeder().ends = false;
        chain.collector().pauses = pausesAt(c.stalled);
        EXPECT_EQ(flagTrace(chain, *monitor, 20, kWaitingFlag), c.waiting);
        EXPECT_EQ(readingOf(*monitor), c.reading);
        EXPECT_EQ(chain.collector().words.size(), c.words);
    }
}

TEST(StreamStatusTest, APullMonitorCountsAWordWhenItsPullCompletesAndWaitsWhileTheUpstreamIsEmpty) {
    // Pulled in cycles 1, 3 and 4, the words pass in cycles 2, 4 and 5. The feeder, which runs first, is empty when
    // the monitor looks in cycle 1 and once its words are gone.
    auto monitor = std::make_shared<PullStreamStatusSync>("monitor", kNoThreshold, 0);
    Chain chain({monitor}, letters("abc"));
    chain.feeder().ends = false;
    chain.feeder().pauses = pausesAt(".#");
    EXPECT_EQ(flagTrace(chain, *monitor, 8, kWaitingFlag), ".#...###");
    // The flag is set again in cycles 6 to 8, after the last word, but those waits are not in the
    // count: waiting stays 1, and active stays at 5, the cycle of that word.
    EXPECT_EQ(readingOf(*monitor), (Reading{.working = 3, .active = 5, .waiting = 1, .flags = kWaitingFlag}));
    // The collector numbers cycles from 0, so these are cycles 1, 3 and 4.
    EXPECT_THAT(chain.collector().cycles, testing::ElementsAre(0, 2, 3));
}

TEST(StreamStatusTest, RegistersHaveFixedNamesAndWidths) {
    // The last argument is the number of checksum bits, and each 32 of them make one register: 64
    // give checksum0 and checksum1.
    const PullStreamStatusSync monitor("monitor", 0, 64);
    for (const auto& [name, width] : std::vector<std::pair<std::string, unsigned>>{{"working_cycles", 48},
                                                                                   {"waiting_cycles", 48},
                                                                                   {"active_cycles", 48},
                                                                                   {"flags", 8},
                                                                                   {"checksum0", 32},
                                                                                   {"checksum1", 32}}) {
        const MappedRegisterPtr found = monitor.getMappedReg("StreamStatus_OUT_" + name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->getData().size(), width) << name;
    }
    EXPECT_EQ(monitor.getMappedReg("StreamStatus_OUT_checksum2"), nullptr);
    // A width that is not a multiple of 32 ends the process instead of throwing. The text is a
    // regular expression, hence the escaped parentheses.
    EXPECT_DEATH(PushStreamStatusSync("monitor", 0, 48), "enable_checksum % \\(32\\) == 0");
}

TEST(StreamStatusTest, AWordAfterARunOfWaitingCyclesAsLongAsTheThresholdIsSlow) {
    // The collector pulls the second word in cycle 2; the feeder then has nothing in cycle 3, which the monitor sees
    // in cycle 2 and uses in cycle 3, as that word passes.
    const struct {
        const char* starved;
        uint32_t threshold;
        bool slow;
    } cases[] = {{"..#", 0, true}, {"..#", 1, true}, {"..#", 2, false}, {"", 0, false}};
    for (const auto& c : cases) {
        auto monitor = std::make_shared<PullStreamStatusSync>("monitor", c.threshold, 0);
        Chain chain({monitor}, letters("abcdef"));
        chain.feeder().ends = false;
        chain.feeder().pauses = pausesAt(c.starved);
        chain.step(10);
        // Bit 0 is the slow flag. It is still set after the later words, which pass without
        // waiting.
        EXPECT_EQ(readingOf(*monitor).flags & 1, c.slow) << c.starved << " with threshold " << c.threshold;
        EXPECT_EQ(readingOf(*monitor).working, 6);
    }
}

TEST(StreamStatusTest, AWordAfterTheEndIsFlaggedUntilTheNextReset) {
    auto monitor = std::make_shared<PushStreamStatusSync>("monitor", kNoThreshold, 0);
    Chain chain({monitor}, letters("abc"));
    // The feeder is done once it has pushed its last word, but that word has still to pass.
    EXPECT_EQ(flagTrace(chain, *monitor, 6, kDoneFlag), "....##");
    EXPECT_EQ(readingOf(*monitor).flags, kPushFlag | kDoneFlag);

    chain.feeder().feed(letters("d"));
    chain.step(3);
    // Bit 1 marks the word that came after the end. Reading again three cycles later shows that it
    // stays.
    EXPECT_EQ(readingOf(*monitor).flags, kPushFlag | kDoneFlag | 2);
    chain.step(3);
    EXPECT_EQ(readingOf(*monitor).flags, kPushFlag | kDoneFlag | 2);

    chain.reset();
    // Only the push flag survives, since it tells the kind of monitor and not what has passed.
    EXPECT_EQ(readingOf(*monitor), (Reading{.working = 0, .active = 0, .waiting = 0, .flags = kPushFlag}));
    chain.step(2);
    // The feeder has no words left after the reset, so the end shows again at once, this time
    // without the late word's flag.
    EXPECT_EQ(readingOf(*monitor).flags, kPushFlag | kDoneFlag);
}

TEST(StreamStatusTest, MonitorsPassWordsStallsAndTheEndStraightThrough) {
    // The same as without a monitor: the end comes only with the last word.
    expectTimelines<PushStreamStatusSync>(letters("abc"),
                                          {
                                              // starved     stalled       delivered     done
                                              {"..........", "..........", ".abc......", "...#######"},
                                              {".#........", "..........", ".a.bc.....", "....######"},
                                              {"..........", ".##.......", ".a..bc....", ".....#####"},
                                          },
                                          0U, 0U);
    expectTimelines<PullStreamStatusSync>(letters("abc"),
                                          {
                                              // starved     stalled       delivered     done
                                              {"..........", "..........", "abc.......", "...#######"},
                                              {".#........", "..........", "a.bc......", "....######"},
                                              {"..........", ".##.......", "a..bc.....", ".....#####"},
                                          },
                                          0U, 0U);
}

template <class Monitor>
std::vector<uint64_t> checksumsAfter(const std::vector<Data>& words) {
    // 96 bits give three checksums, one more than a 64-bit word fills, which shows what happens to
    // the slice beyond its end.
    auto monitor = std::make_shared<Monitor>("monitor", 0, 96);
    Chain chain({monitor}, words);
    chain.step(6);
    return {registerOf(*monitor, "checksum0"), registerOf(*monitor, "checksum1"), registerOf(*monitor, "checksum2")};
}

TEST(StreamStatusTest, ChecksumsAddEachSliceOfEachWordMixedWithItsPlaceAndCount) {
    const std::vector<Data> words = wordsOf(64, {0xF0000000'11111111, 0x80000001'FFFFFFFF});
    // Slice i of word n adds slice XOR (i + n); bits beyond the word read 0.
    const std::vector<uint64_t> expected = {(0x11111111 + (0xFFFFFFFF ^ 1)) & 0xFFFFFFFF,
                                            ((0xF0000000 ^ 1) + (0x80000001 ^ 2)) & 0xFFFFFFFF, 2 + 3};
    EXPECT_EQ(checksumsAfter<PushStreamStatusSync>(words), expected);
    EXPECT_EQ(checksumsAfter<PullStreamStatusSync>(words), expected);
}

TEST(StreamStatusTest, AMonitorThatIsNotConnectedFails) {
    PushStreamStatusSync unconnected("push", 0, 0);
    // Both sides are missing here, and the output is reported first.
    EXPECT_FAILS(unconnected.runCycle(), "Output not connected; Port: 0");

    PushStreamStatusSync halfConnected("push", 0, 0);
    PushCollector collector;
    halfConnected.connectPushOutput(0, collector, 0);
    EXPECT_FAILS(halfConnected.runCycle(), "Input not connected: input");
    EXPECT_FAILS(halfConnected.isPushOutputDone(0), "Input not connected: input");

    PullStreamStatusSync pull("pull", 0, 0);
    EXPECT_FAILS(pull.runCycle(), "Input not connected: input");
    // Peeking fails in the same way as running a cycle, so a consumer that looks first gets the
    // message too.
    EXPECT_FAILS(pull.peekOutput(0), "Input not connected: input");
}

}  // namespace
}  // namespace vadarovozu::test
