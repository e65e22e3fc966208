/*
 * Checks how a design finds, runs and resets its blocks, together with two of them, the watchdog
 * and the interrupt source. Mapped elements are placed by a name made of block and element, and
 * step() runs the blocks in the order they were added. The interrupt tests call the source
 * directly, with a callback that counts how often a wait wakes it.
 */
#include <future>

#include <gmock/gmock.h>

#include "core/WatchdogSync.h"
#include "tests/core/ProbeBlock.h"
#include "tests/support/Deadline.h"
#include "tests/support/Failure.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAre;

TEST(DesignTest, PlacesAnElementInTheFirstBlockOfThatNameWhichHasIt) {
    TestDesign design;
    design.add<ProbeBlock>("a");
    auto& block = design.add<ProbeBlock>("a");
    // The name is split at the first dot, so "a.b.c" means register "b.c" in block "a". The first
    // block "a" lacks it, and the search must go on to the second.
    block.registerMappedRegister("b.c", Data(8, 1));
    block.registerMappedMemory("m", 8, 1)->setData(0, Data(8, 2));

    design.assignMappedRegisterAddress(0, "a.b.c");
    design.assignMappedMemoryAddress(0x3C0000, "a.m");
    // A register placed at 0 answers at 64, whereas the memory answers at the very address it was
    // given.
    EXPECT_EQ(block.getMappedElement(64), 1U);
    EXPECT_EQ(block.getMappedElement(0x3C0000), 2U);

    EXPECT_FAILS(design.assignMappedRegisterAddress(0, "a"), "Register name 'a' is not properly formatted.");
    EXPECT_FAILS(design.assignMappedMemoryAddress(0, "a"), "Mapped memory 'a' is not properly formatted.");
    EXPECT_FAILS(design.assignMappedRegisterAddress(0, "z.b.c"), "Could not assign address to register 'z.b.c'");
    EXPECT_FAILS(design.assignMappedMemoryAddress(0, "z.m"), "Could not assign address to memory 'z.m'");
}

TEST(DesignTest, EveryBlockRunsInOrderEvenAfterOneWasActive) {
    TestDesign design;
    std::string order;
    for (const char name : {'a', 'b', 'c'}) {
        design.add<ProbeBlock>().onCycle = [&order, name] {
            order += name;
            // Block 'a' reports activity and the others do not. Joining the results with a
            // short-circuiting "or" would skip 'b' and 'c'.
            return name == 'a';
        };
    }
    EXPECT_TRUE(design.step(2));
    EXPECT_EQ(order, "abcabc");
}

TEST(DesignTest, HasOneInterruptSourceAtMost) {
    TestDesign design;
    auto& first = design.add<InterruptSource>();
    auto& probe = design.add<ProbeBlock>();
    EXPECT_FAILS(design.add<InterruptSource>(), "More than one interrupt source in the design");
    EXPECT_EQ(design.getBlocks().size(), 3U);
    // The refused source must not take the place of the first one.
    EXPECT_EQ(design.getInterruptSource(), &first);
    EXPECT_THAT(design.getBlocksOfType<Debuggable>(), ElementsAre(&probe));
}

TEST(WatchdogTest, FailsInTheFirstCycleBeyondItsLimitCountingFromTheLastReset) {
    TestDesign design;
    design.add<WatchdogSync>("dog", 3);
    design.step(2);
    design.reset();
    // Five cycles have run by now, but just three since the reset, which is still within the
    // limit. The next one is the fourth and fails.
    EXPECT_FALSE(design.step(3));
    EXPECT_FAILS(design.step(), "WatchdogSync 'dog': reached cycle limit of 3");
}

class InterruptTest : public testing::Test {
protected:
    /// Waits with a callback that runs `onWake`, and returns how often that was.
    int wait(const std::function<int()>& onWake) {
        int wakes = 0;
        const std::function<int()> counted = [&] { return ++wakes, onWake(); };
        // The interface takes a plain function and an untyped pointer, so the address of `counted`
        // goes through void. The object has to live until the wait returns.
        source.waitForInterrupt(&counted, [](const void* call) { return (*static_cast<decltype(&counted)>(call))(); });
        return wakes;
    }

    InterruptSource source;
};

TEST_F(InterruptTest, OneThatIsPendingEndsOneWaitAtOnceUnlessAResetDropsIt) {
    // A nonzero result ends the wait without an interrupt.
    const auto cancel = [] { return 1; };
    source.signalInterrupt();
    source.signalInterrupt();
    // Two signals leave one pending interrupt. This wait takes it without calling back, and the
    // next has to be cancelled.
    EXPECT_EQ(wait(cancel), 0);
    EXPECT_EQ(wait(cancel), 1);

    source.signalInterrupt();
    source.reset();
    EXPECT_EQ(wait(cancel), 1);
}

TEST_F(InterruptTest, TheCallbackMayCallBackIntoTheBlock) {
    const auto resetAndSignal = [&] {
        source.reset();
        source.signalInterrupt();
        return 0;
    };
    // If the source held a lock during the callback, these calls would deadlock. In the background
    // that becomes a failure with a message and not a hang.
    std::future<int> wakes = inBackground<int>([&] { return wait(resetAndSignal); });
    EXPECT_EQ(backInTime(wakes, "The wait is stuck in its callback"), 1);
}

}  // namespace
}  // namespace vadarovozu::test
