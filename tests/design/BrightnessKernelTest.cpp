/*
 * Steps a kernel inside a small test design and checks when its counting run ends. The fixture
 * maps the count and the limit to addresses; the tests write a limit, step the design, and read
 * back the count, the cycle, the flush state or the printed text. A run that meets limit n ends
 * with the count at n + 1 and the cycle at n + 4.
 */
#include <gmock/gmock.h>

#include "design/BrightnessKernel.h"
#include "tests/support/Files.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAre;

const std::string kReloaded = "BrightnessKernel: Mapped Elements Changed: Reloaded\n";

struct BrightnessKernelTest : testing::Test {
    static constexpr uint32_t kCountAddress = 0x100;
    static constexpr uint32_t kLimitAddress = 0x200;
    static constexpr uint32_t kAllBytes = 0xF;

    BrightnessKernelTest() {
        kernel.assignAddressToMappedRegister(kCountAddress, "current_run_cycle_count");
        kernel.assignAddressToMappedRegister(kLimitAddress, "run_cycle_count");
    }

    // The limit is wider than one 32-bit element, so the low half goes first and the high half
    // four bytes on: 1 << 47 | 5 is written as 5 and then 0x8000.
    void writeLimit(uint64_t limit) {
        kernel.setMappedElement(kLimitAddress, static_cast<uint32_t>(limit), kAllBytes);
        kernel.setMappedElement(kLimitAddress + 4, static_cast<uint32_t>(limit >> 32), kAllBytes);
    }

    uint32_t count() const { return kernel.getMappedElement(kCountAddress); }

    /// Runs for long enough that any of the small limits is met, and returns what was printed.
    std::string run() {
        return standardOutputOf([&] { design.step(kRunLength); });
    }
    static constexpr int kRunLength = 100;

    // Has to be declared before kernel, whose initialiser calls design.add.
    TestDesign design;
    BrightnessKernel& kernel = design.add<BrightnessKernel>("kernel");
};

TEST_F(BrightnessKernelTest, ComputesFourCyclesAfterStartUp) {
    EXPECT_EQ(run(), "");
    EXPECT_EQ(kernel.getCycle(), 4);
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(kernel.isPushOutputDone(0));
}

TEST_F(BrightnessKernelTest, ShowsEachCycleUntilTheFlush) {
    writeLimit(3);
    run();
    design.reset();

    std::vector<uint32_t> counts;
    std::string phases;
    for (int cycle = 0; cycle < 8; ++cycle) {
        phases += !design.step() ? '.' : kernel.isFlushing() ? 'f' : 'c';
        counts.push_back(count());
    }
    EXPECT_EQ(phases, "ccccfff.");
    // Neither the reset nor the first cycle touches the count of the run before.
    EXPECT_THAT(counts, ElementsAre(4, 1, 2, 3, 4, 4, 4, 4));
}

TEST_F(BrightnessKernelTest, TakesALimitWrittenAfterItsRunAtTheNextReset) {
    run();
    // The repeated 10 shows that writing an unchanged value still counts as a reload.
    for (const uint32_t limit : {10, 10, 0, 1}) {
        writeLimit(limit);
        EXPECT_EQ(run(), "");

        design.reset();
        EXPECT_EQ(run(), kReloaded);
        EXPECT_EQ(kernel.getCycle(), limit + 4);
        EXPECT_EQ(count(), limit + 1);
    }
}

TEST_F(BrightnessKernelTest, TakesALimitWrittenWhileItCountsUnlessThatHasPassed) {
    writeLimit(uint64_t{1} << 47 | 5);  // Its low bits alone would end the run.
    run();

    // The count trails the steps by one, so it is already 99 after the first 100 steps. A limit of
    // 99 comes too late to stop it, and it goes on to 199.
    writeLimit(kRunLength - 1);
    EXPECT_EQ(run(), kReloaded);
    EXPECT_EQ(count(), 2 * kRunLength - 1);

    writeLimit(2 * kRunLength);
    EXPECT_EQ(run(), kReloaded);
    EXPECT_EQ(kernel.getCycle(), 2 * kRunLength + 4);
    EXPECT_EQ(count(), 2 * kRunLength + 1);
}

TEST_F(BrightnessKernelTest, IgnoresAComparisonThatAResetOvertook) {
    writeLimit(kRunLength - 1);
    run();
    // Limit 3 flushes from the fifth step in the test of the phases, so limit 99 would flush from
    // step 101. The reset lands just before that, and the new run must still last its full 103
    // cycles.
    ASSERT_FALSE(kernel.isFlushing());

    design.reset();
    design.step(2 * kRunLength);
    EXPECT_EQ(kernel.getCycle(), kRunLength - 1 + 4);
}

}  // namespace
}  // namespace vadarovozu::test
