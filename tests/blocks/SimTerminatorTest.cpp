/*
 * Checks when a SimTerminator stops a simulation and with which message. The first tests step a
 * TestDesign of feeders, sinks and a terminator themselves: haltOf() turns one cycle into a text,
 * and cyclesToHalt() repeats it until that text is a halt message. The last two hand the design to
 * a ManagerDesignRunnerSync instead, and look at what the end leaves in the output file, the debug
 * stream and the runner.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "blocks/FileSink.h"
#include "blocks/SimTerminator.h"
#include "core/ManagerDesignRunnerSync.h"
#include "kernel/KernelManagerBlockSync.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;

/// Writes its cycle number to its output in every cycle, starts flushing in its third and computes five cycles.
class CountingKernel : public KernelManagerBlockSync {
public:
    // ManagerBlockSync is a virtual base, so this most derived class has to construct it itself,
    // beside the direct base.
    CountingKernel()
        : ManagerBlockSync("kernel"),
          KernelManagerBlockSync("kernel", /*fullLevel=*/1, /*pipelineDepth=*/2, /*fillOffset=*/0,
                                 /*printInterval=*/0, /*primaryInput=*/"", /*restartMode=*/1) {
        registerOutput("out", 0);
    }

private:
    void runComputationCycle() override {
        writeOutput(0, Data(8, static_cast<uint64_t>(getCycle())));
        // The cycle number counts from 0, so 2 is the third cycle, and the five computed cycles
        // are 0 to 4.
        if (getCycle() == 2) startFlushing();
    }
    void resetComputation() override {}
    void resetComputationAfterFlush() override {}
    int getFlushLevelStart() override { return 4; }
};

/// The message of the clean halt that ends a cycle, or what else the cycle did.
std::string haltOf(TestDesign& design) {
    try {
        return design.step() ? "<active>" : "<idle>";
    } catch (const SimCleanHaltException& halt) {
        const std::string text = halt.what();
        // Without a backtrace rfind() gives npos, and the whole text stays. Exceptions other than
        // the clean halt pass through to the test.
        return text.substr(0, text.rfind("\n Backtrace: "));
    }
}

/// Runs cycles until the design halts, and returns how many it took.
size_t cyclesToHalt(TestDesign& design, size_t limit = 100) {
    // Counting starts at 1, which leaves 0 to say that no halt came within the limit.
    for (size_t cycle = 1; cycle <= limit; ++cycle) {
        if (haltOf(design)[0] != '<') return cycle;
    }
    return 0;
}

TEST(SimTerminatorTest, WithNothingToWatchHaltsAtOnceUnlessItCountsWords) {
    TestDesign design;
    auto& terminator = design.add<SimTerminator>("end");
    EXPECT_EQ(haltOf(design), "All simulation outputs are done.");

    // The same design can be stepped on after a halt, and the new setting takes effect in its next
    // cycle.
    terminator.setHaveTerminationCount(true);
    for (int cycle = 0; cycle < 100; ++cycle) ASSERT_EQ(haltOf(design), "<idle>");
}

TEST(SimTerminatorTest, CountingWordsHaltsOnceAnySinkHasItsCount) {
    const TempDirectory directory;
    TestDesign design;
    auto& busy = design.add<PushFeeder>("busy", wordsOf(8, std::vector<uint64_t>(50, 1)));
    auto& brief = design.add<PushFeeder>("brief", wordsOf(8, {1, 2, 3, 4}));
    auto& endless = design.add<FilePushSink>("endless", directory / "endless", 8, 0);
    auto& counted = design.add<FilePushSink>("counted", directory / "counted", 8, 3);
    busy.connectPushOutput(0, endless, 0);
    brief.connectPushOutput(0, counted, 0);
    auto& terminator = design.add<SimTerminator>("end");
    terminator.addFileSink(&endless);
    terminator.addFileSink(&counted);
    terminator.setHaveTerminationCount(true);

    // The third word leaves its feeder in cycle 3 and reaches the counted sink in cycle 4, which
    // completes the count of 3. The sink with a count of 0 gets words as well, but does not end
    // the run.
    EXPECT_EQ(cyclesToHalt(design), 4);
    // The feeder keeps here what it has yet to push: one word went in each of the four cycles, and
    // 50 - 4 = 46.
    EXPECT_EQ(busy.words.size(), 46);
    EXPECT_EQ(haltOf(design), "Termination Count reached.");
}

TEST(SimTerminatorTest, HaltsOnlyOnceEverySinkHasTheLastWordWhereverItRuns) {
    // The feeder is done as soon as it has pushed its last word, which the sink gets in the next cycle.
    for (int terminatorPlace = 0; terminatorPlace < 3; ++terminatorPlace) {
        const TempDirectory directory;
        TestDesign design;
        PushFeeder feeder("feeder", wordsOf(8, {1, 2, 3}));
        feeder.ends = true;
        FilePushSink sink("sink", directory / "out", 8, 0);
        feeder.connectPushOutput(0, sink, 0);
        SimTerminator terminator("end");
        terminator.addFileSink(&sink);
        std::vector<ManagerBlockSync*> blocks = {&feeder, &sink};
        // Places 0, 1 and 2 put the terminator before the feeder, between the two blocks and after
        // the sink.
        blocks.insert(blocks.begin() + terminatorPlace, &terminator);
        for (ManagerBlockSync* block : blocks) design.addBlock(*block);

        EXPECT_EQ(cyclesToHalt(design), 4) << "terminator at " << terminatorPlace;
        // No runner is there to finish the file, so the test flushes it before reading. Each word
        // takes 8 bytes in it.
        sink.flushOutput();
        EXPECT_EQ(readFile(directory / "out").size(), 3 * 8);
    }
}

TEST(SimTerminatorTest, WaitsForEveryKernelAndForItsLastWord) {
    const TempDirectory directory;
    TestDesign design;
    auto& kernel = design.add<CountingKernel>();
    auto& collector = design.add<PushCollector>();
    kernel.connectPushOutput(0, collector, 0);
    auto& feeder = design.add<PushFeeder>();
    // This feeder gets no words and is done from the start, so the kernel alone decides when the
    // design halts.
    feeder.ends = true;
    auto& sink = design.add<FilePushSink>("sink", directory / "out", 8, 0);
    feeder.connectPushOutput(0, sink, 0);
    auto& terminator = design.add<SimTerminator>("end");
    terminator.addFileSink(&sink);
    terminator.addKernel(&kernel);

    // The kernel computes in cycles 1 to 5, and pushes in its last cycle the word of the one before.
    EXPECT_EQ(cyclesToHalt(design), 6);
    EXPECT_THAT(collector.values(), testing::ElementsAre(0, 1, 2, 3));
}

TEST(SimTerminatorTest, LeavesCompleteFilesWhenItHaltsTheRunner) {
    const TempDirectory directory;
    TestDesign design;
    design.redirectDefaultDebugStream(directory / "debug");
    auto& feeder = design.add<PushFeeder>("feeder", wordsOf(8, std::vector<uint64_t>(1000, 7)));
    feeder.ends = true;
    auto& sink = design.add<FilePushSink>("sink", directory / "out", 8, 0);
    feeder.connectPushOutput(0, sink, 0);
    design.add<SimTerminator>("end").addFileSink(&sink);

    ManagerDesignRunnerSync runner(design);
    EXPECT_THROW(runner.waitAbort(), SimCleanHaltException);
    // Nothing here flushes the sink by hand, so the 8000 bytes must have been written out by the
    // time waitAbort() throws.
    EXPECT_EQ(readFile(directory / "out").size(), 1000 * 8);
    // The runner keeps the halt, and reports it again on reset.
    EXPECT_FAILS(runner.reset(), "All simulation outputs are done.");
    EXPECT_EQ(readFile(directory / "debug"), "");
}

TEST(SimTerminatorTest, AFullDiskAtTheHaltEndsTheSimulationWithTheWriteError) {
    const TempDirectory directory;
    TestDesign design;
    design.redirectDefaultDebugStream(directory / "debug");
    auto& feeder = design.add<PushFeeder>("feeder", wordsOf(8, {1, 2}));
    feeder.ends = true;
    auto& sink = design.add<FilePushSink>("sink", "/dev/full", 8, 0);
    feeder.connectPushOutput(0, sink, 0);
    design.add<SimTerminator>("end").addFileSink(&sink);

    ManagerDesignRunnerSync runner(design);
    // A return without an exception would pass this block too; the check on reset() below is what
    // demands the write error.
    try {
        runner.waitAbort();
    } catch (const SimCleanHaltException&) {
        ADD_FAILURE() << "halted cleanly";
    } catch (const SimException&) {
    }
    EXPECT_FAILS(runner.reset(), "Error writing to file '/dev/full'.");
    // Unlike a clean halt, which leaves the debug stream empty in the test above, the write error
    // is logged there.
    EXPECT_THAT(readFile(directory / "debug"),
                AllOf(StartsWith("Exception caught while running the simulation! (Simulation terminated.)\n"),
                      HasSubstr("Error writing to file '/dev/full'.")));
}

}  // namespace
}  // namespace vadarovozu::test
