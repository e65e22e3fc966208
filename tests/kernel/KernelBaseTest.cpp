/*
 * Drives KernelManagerBlockSync through a kernel whose computation the test supplies as a
 * function, and checks when it computes, what it sends and what its registers show. Rig puts the
 * kernel into a design with feeders on its inputs and collectors on its outputs; in one step the
 * kernel either computes or stands still. Expected timings are strings with one character per step
 * or computing cycle. The first step resets the design by itself, so ports and debug registers are
 * set up before it. The tests of mapped elements at the end use a kernel without a design.
 */
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>

#include "kernel/HWOffsetFix.h"
#include "kernel/InputException.h"
#include "kernel/KernelManagerBlockSync.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Values = std::map<std::string, uint64_t>;

// With the defaults, a flush begun in cycle n lets the kernel compute in n + 1 and n + 2 and then
// stop. The fill level runs from -fillOffset up to fullLevel and stays there. After a flush,
// restartMode 2 starts over, while 0 and 1 end the run.
struct Shape {
    long fullLevel = 1;
    long pipelineDepth = 2;
    long fillOffset = 0;
    int flushStart = 4;
    int printInterval = 0;
    const char* primaryInput = "";
    int restartMode = 1;
};

/// A kernel whose computation the test supplies.
class ScriptedKernel : public KernelManagerBlockSync {
public:
    // ManagerBlockSync is a virtual base, so the most derived class has to construct it and cannot
    // leave that to KernelManagerBlockSync.
    explicit ScriptedKernel(const Shape& shape)
        : ManagerBlockSync("k"),
          KernelManagerBlockSync("k", shape.fullLevel, shape.pipelineDepth, shape.fillOffset, shape.printInterval,
                                 shape.primaryInput, shape.restartMode),
          m_flushStart(shape.flushStart) {}

    using KernelManagerBlockSync::m_mappedElementsChanged;

    // Called once per computing cycle with the kernel's cycle number. A test may exchange it
    // between steps; the default does nothing, so a kernel without a script still clocks.
    std::function<void(int64_t cycle)> compute = [](int64_t) {};
    int resets = 0;
    int restarts = 0;

private:
    void runComputationCycle() override { compute(getCycle()); }
    void resetComputation() override { ++resets; }
    void resetComputationAfterFlush() override { ++restarts; }
    int getFlushLevelStart() override { return m_flushStart; }

    const int m_flushStart;
};

/// A design around one kernel.
struct Rig : TestDesign {
    explicit Rig(const Shape& shape = {}) : kernel(add<ScriptedKernel>(shape)) {}

    // Ports are numbered in the order they are added, so the tests address the first input as 0
    // and the second as 1.
    PullFeeder& addInput(const std::string& name, unsigned short debugBit, unsigned latency) {
        kernel.registerInput(name, debugBit, latency);
        auto& feeder = add<PullFeeder>(name);
        kernel.connectPullInput(name, feeder, "out");
        return feeder;
    }

    // Connects the collector at once, since a registered output left open beside a connected one
    // fails the reset.
    PushCollector& addOutput(const std::string& name, unsigned short debugBit) {
        kernel.registerOutput(name, debugBit);
        auto& collector = add<PushCollector>(name);
        kernel.connectPushOutput(name, collector, "in");
        return collector;
    }

    // Sets up all 16, as debugValues() needs: it looks up the registers by name, and a look-up
    // fails for one that was not set up.
    void addAllDebugRegisters(unsigned width, unsigned initial) {
        for (int i = 0; i < 16; ++i) kernel.addDebugRegister(static_cast<EnumDebugRegisters>(i), width, initial);
    }

    /// Runs some cycles, and gives 'c' for each in which the kernel computed.
    std::string clocks(size_t cycles) {
        std::string marks;
        while (marks.size() < cycles) {
            // The counter tells whether the kernel computed: it stands still while the kernel
            // waits or is done, and runs on over a restart.
            const int64_t before = kernel.getCycle();
            step();
            marks += kernel.getCycle() > before ? 'c' : '.';
        }
        return marks;
    }

    /// The debug registers that are not 0, as a look-up finds them.
    Values debugValues() const {
        Values values;
        for (const char* name : Dbg_Reg_Names) {
            if (const uint64_t value = kernel.getMappedReg(name)->getData().toUInt64()) values[name] = value;
        }
        return values;
    }

    ScriptedKernel& kernel;
};

TEST(KernelFlushTest, ComputesUntilTheFlushHasRunOutAndAgainAfterAReset) {
    // After the cycle that starts the flush, the level is flushStart - pipelineDepth + offset, and
    // the kernel computes until it reaches fullLevel + 3. The first row begins at 4 - 2 = 2 and
    // computes at 2 and 3, so 3 + 2 = 5 cycles. The fifth begins at 1 - 4 = -3 and computes at -3
    // to 3, so 3 + 7 = 10. With flushStart 9 the level begins at 7, past the end, and no cycle
    // follows.
    const struct {
        Shape shape;
        int offset;
        const char* clocks;  // The flush starts in the third cycle.
    } cases[] = {
        {{.fullLevel = 1, .pipelineDepth = 2, .flushStart = 4}, 0, "ccccc......."},
        {{.fullLevel = 1, .pipelineDepth = 2, .flushStart = 4}, 1, "cccc........"},
        {{.fullLevel = 1, .pipelineDepth = 2, .flushStart = 4}, -3, "cccccccc...."},
        {{.fullLevel = 5, .pipelineDepth = 2, .flushStart = 4}, 0, "ccccccccc..."},
        {{.fullLevel = 1, .pipelineDepth = 4, .flushStart = 1}, 0, "cccccccccc.."},  // From a negative level.
        {{.fullLevel = 1, .pipelineDepth = 2, .flushStart = 9}, 0, "ccc........."},
        {{.restartMode = 0}, 0, "ccccc......."},
    };
    for (const auto& c : cases) {
        Rig rig(c.shape);
        rig.kernel.compute = [&](int64_t cycle) {
            if (cycle == 2) rig.kernel.startFlushingAndOffsetFlushLevel(c.offset);
            if (cycle > 2) rig.kernel.startFlushingAndOffsetFlushLevel(10);  // Too late to count.
        };
        for (int run = 1; run <= 2; ++run) {
            EXPECT_FALSE(rig.kernel.isPushOutputDone(0));
            EXPECT_EQ(rig.clocks(12), c.clocks);
            // No output is registered here: once the run is over, the answer does not depend on
            // the port.
            EXPECT_TRUE(rig.kernel.isPushOutputDone(0) && rig.kernel.isPushOutputDone(5));
            EXPECT_FALSE(rig.step());
            // The first step has already reset the kernel once, and rig.reset() below makes it two
            // for the second run.
            EXPECT_EQ(rig.kernel.resets, run);
            EXPECT_EQ(rig.kernel.restarts, 0);
            rig.reset();
        }
    }
}

TEST(KernelFlushTest, RestartsWithoutAGapAndFillsAgainWhileTheCycleCounterRunsOn) {
    Rig rig({.fullLevel = 1, .fillOffset = 2, .restartMode = 2});
    std::vector<int64_t> fillLevels;
    std::vector<int64_t> flushLevels;
    rig.kernel.compute = [&](int64_t cycle) {
        fillLevels.push_back(rig.kernel.getFillLevel());
        flushLevels.push_back(rig.kernel.getFlushLevel());
        // The counter runs on over the restart, so cycle 3 comes once and the second fill is not
        // flushed.
        if (cycle == 3) rig.kernel.startFlushing();
    };
    EXPECT_EQ(rig.clocks(11), "ccccccccccc");
    // The first run takes six cycles: three to fill from -2 to 0, one at the full level 1 in which
    // the flush begins, and two at flush levels 2 and 3. The seventh starts again at -2.
    EXPECT_THAT(fillLevels, ElementsAre(-2, -1, 0, 1, 1, 1, -2, -1, 0, 1, 1));
    EXPECT_THAT(flushLevels, ElementsAre(0, 0, 0, 0, 2, 3, 0, 0, 0, 0, 0));
    EXPECT_EQ(rig.kernel.restarts, 1);
    EXPECT_EQ(rig.kernel.resets, 1);
}

TEST(KernelFlushTest, AResetOrARestartForgetsHeldOutputsQueuedReadsAndDoneInputs) {
    for (const bool byReset : {true, false}) {
        // With flushStart 9 the flush is over as soon as it starts, so without a reset the kernel
        // restarts right after its first cycle.
        Rig rig({.flushStart = 9, .restartMode = 2});
        rig.addInput("in", 0, 2).feed(wordsOf(8, {1}));
        const PushCollector& out = rig.addOutput("out", 0);
        rig.kernel.compute = [&](int64_t) {
            rig.kernel.queueReadRequest(0, true);
            rig.kernel.markInputDone(0);
            rig.kernel.writeOutput(0, Data(8, 7));
            rig.kernel.startFlushing();
        };
        rig.step();
        if (byReset) rig.reset();

        std::string due;
        rig.kernel.compute = [&](int64_t) {
            // Looked up before this cycle's request is queued. The request of the third cycle
            // falls due two cycles later, in the fifth; one left over from the first step would
            // show in the second.
            due += rig.kernel.needsToReadInput(0) ? 'r' : '.';
            rig.kernel.queueReadRequest(0, due.size() == 3);
        };
        rig.step(6);
        EXPECT_EQ(due, "....r.");
        EXPECT_THAT(out.words, IsEmpty());
    }
}

TEST(KernelOutputTest, APlainPushOutputHoldsAWordOnceConnectedAndTheDesignIsReset) {
    Rig rig;
    rig.addAllDebugRegisters(8, 0);
    PushCollector& registered = rig.addOutput("registered", 3);
    // Kept from construction on, as a kernel may keep it in a member: the plain output's word must not move it.
    KernelManagerBlockSync::OutputValue& kept = rig.kernel.getOutputValue(0);
    const t_port_number plain = rig.kernel.registerPushOutput("plain");
    PushCollector& out = rig.add<PushCollector>("plain");
    rig.kernel.connectPushOutput(plain, out, 0);
    // A plain output may stay unconnected without failing the reset, but it then has no word, and
    // writing to it ends the process.
    const t_port_number unconnected = rig.kernel.registerPushOutput("unconnected");
    rig.kernel.compute = [&](int64_t cycle) {
        if (cycle != 0) return;
        rig.kernel.writeOutput(plain, Data(8, 7));
        kept = {.value = Data(8, 5), .valid = true};
    };
    EXPECT_EQ(rig.clocks(1), "c");
    // The registers show the start of the last cycle, when nothing had been written yet.
    EXPECT_EQ(rig.debugValues().count("dbg_out_valid"), 0);
    rig.step();
    // The plain port has no debug bit of its own: it takes bit 0.
    EXPECT_EQ(rig.debugValues().at("dbg_out_valid"), 1 | 1 << 3);
    rig.step();
    EXPECT_EQ(out.words, wordsOf(8, {7}));
    EXPECT_EQ(out.cycles, std::vector<uint64_t>{2});
    EXPECT_EQ(registered.words, wordsOf(8, {5}));

    EXPECT_DEATH(rig.kernel.writeOutput(unconnected, Data(8, 7)), R"(m_outputValues.find\(output\))");
}

TEST(KernelOutputTest, AnOutputLeftUnconnectedBesideAConnectedOneFailsTheResetNamingIt) {
    const std::pair<std::string, std::string> cases[] = {{"o", "f"}, {"f", "o"}};
    for (const auto& [connected, unconnected] : cases) {
        Rig rig;
        rig.kernel.registerOutput("o", 0);
        rig.kernel.registerOutput("f", 1);
        rig.kernel.connectPushOutput(connected, rig.add<PushCollector>(connected), "in");
        EXPECT_FAILS(rig.reset(),
                     "Output '" + unconnected + "' of kernel 'k' is not connected, while other outputs of it are.");
    }
}

TEST(KernelOutputTest, AKernelNoneOfWhoseOutputsIsConnectedClocksAsIfEachTookEveryWord) {
    std::string clocks[2];
    int restarts[2] = {};
    for (const bool connected : {true, false}) {
        Rig rig({.restartMode = 2});
        for (const char* name : {"o", "f"}) {
            if (connected) {
                rig.addOutput(name, 0);
            } else {
                rig.kernel.registerOutput(name, 0);
            }
        }
        // Both outputs are written in every cycle, those of the flush and of the restart included.
        rig.kernel.compute = [&](int64_t cycle) {
            rig.kernel.writeOutput(0, Data(8, cycle));
            rig.kernel.writeOutput(1, Data(8, cycle));
            // The counter runs on over restarts, so flushes begin in cycles 2 and 8. Each computes
            // for two more cycles, which makes two restarts within the 14.
            if (cycle % 6 == 2) rig.kernel.startFlushing();
        };
        clocks[connected] = rig.clocks(14);
        restarts[connected] = rig.kernel.restarts;
    }
    EXPECT_EQ(clocks[false], clocks[true]);
    EXPECT_EQ(restarts[false], restarts[true]);
    EXPECT_GE(restarts[false], 2);
}

TEST(KernelInputTest, AReadFallsDueAfterTheLatencyWhereverInTheRingAResetStrikes) {
    const std::string queued = "r..rr.r.....";
    for (const unsigned latency : {0U, 1U, 3U, 4U}) {
        for (unsigned cyclesBeforeReset = 0; cyclesBeforeReset < 6; ++cyclesBeforeReset) {
            Rig rig;
            // The word is never pulled, so the input does not run empty and a due read does not
            // stop the kernel.
            rig.addInput("in", 0, latency).feed(wordsOf(8, {1}));
            std::string due;
            rig.kernel.compute = [&](int64_t cycle) {
                // Queued before it is looked up, because with latency 0 a read falls due in the
                // cycle that queues it.
                rig.kernel.queueReadRequest(0, queued.at(cycle) == 'r');
                due += rig.kernel.needsToReadInput(0) ? 'r' : '.';
            };
            rig.step(cyclesBeforeReset);
            rig.reset();
            due.clear();
            rig.step(queued.size());
            // For latency 3 this is "...r..rr.r..": three cycles with nothing due, then as much of
            // the queue as fits.
            EXPECT_EQ(due, (std::string(latency, '.') + queued).substr(0, queued.size()))
                << "latency " << latency << ", reset after " << cyclesBeforeReset;
        }
    }
}

TEST(KernelInputDeathTest, AnInputWithoutAReadScheduleIsAMistakeInTheDesign) {
    Rig rig;
    // Unlike registerInput(), registerPullInput() takes no latency, so the port has no schedule in
    // which to queue a read, nor one for the clock to consult.
    rig.kernel.connectPullInput(rig.kernel.registerPullInput("raw"), rig.add<PullFeeder>(), 0);
    EXPECT_DEATH(rig.kernel.queueReadRequest(0, true), R"(m_input_numbering.find\(input_port\))");
    EXPECT_DEATH(rig.step(), R"(m_input_numbering.find\(sink_port\))");
}

TEST(KernelClockTest, StopsOnlyForADueReadThatIsEmptyOrAHeldWordThatIsStalled) {
    // Positions in the strings are steps from 0, and an arrival is one above the step in which the
    // word leaves. In the second row the read queued in step 0 is due in 1; the input is empty in
    // 1 and 2, so the kernel goes on in 3, and later gaps do not matter as nothing is due. In the
    // fifth, the first word waits out the stalls in 1 and 2 and leaves in 3, where the second is
    // written, to leave in 4.
    const struct {
        const char* script;  // By computing cycle: queue a 'r'ead for the next, 'w'rite, 'b'oth, or mark 'd'one.
        const char* empty;
        const char* stalled;
        const char* clocks;
        std::vector<uint64_t> arrivals;
    } cases[] = {
        {"........", "########", "########", "cccccccc", {}},
        {"r.......", "###.####", "........", "c..ccccc", {}},
        {"d.......", "########", "........", "cccccccc", {}},
        {"w.......", "........", "........", "cccccccc", {2}},
        {"ww......", "........", "###.....", "c..ccccc", {4, 5}},
        {"b.......", ".##.....", "...##...", "c....ccc", {6}},  // The word waits for the input too.
    };
    for (const auto& c : cases) {
        Rig rig;
        PullFeeder& in = rig.addInput("in", 0, 1);
        PushCollector& out = rig.addOutput("out", 0);
        in.feed(wordsOf(8, {1}));
        in.pauses = pausesAt(c.empty);
        out.pauses = pausesAt(c.stalled);
        rig.kernel.compute = [&](int64_t cycle) {
            const char action = c.script[cycle];
            // A 'd' queues a read too; marking the input done then keeps that read from stopping
            // the kernel.
            rig.kernel.queueReadRequest(0, action != '.' && action != 'w');
            if (action == 'd') rig.kernel.markInputDone(0);
            if (action == 'w' || action == 'b') rig.kernel.writeOutput(0, Data(8, 7));
        };
        EXPECT_EQ(rig.clocks(8), c.clocks) << c.script;
        EXPECT_EQ(out.cycles, c.arrivals) << c.script;
    }
}

TEST(KernelClockTest, AnAdderLosesNoWordUnderRandomPausesOnAllOfItsStreams) {
    constexpr int64_t kWords = 500;
    constexpr int64_t kLatency = 3;
    const std::vector<Data> a = randomWords(100, kWords, 1);
    const std::vector<Data> b = randomWords(100, kWords, 2);
    Rig rig;
    PullFeeder& inA = rig.addInput("a", 0, kLatency);
    PullFeeder& inB = rig.addInput("b", 1, kLatency);
    PushCollector& sums = rig.addOutput("sum", 0);
    PushCollector& odd = rig.addOutput("odd", 1);
    inA.feed(a);
    inB.feed(b);
    inA.pauses = randomPauses(3, 0.3);
    inB.pauses = randomPauses(4, 0.3);
    sums.pauses = randomPauses(5, 0.3);
    odd.pauses = randomPauses(6, 0.5);

    ScriptedKernel& kernel = rig.kernel;
    kernel.compute = [&](int64_t cycle) {
        for (const t_port_number input : {0, 1}) kernel.queueReadRequest(input, cycle < kWords);
        // Reads queued in cycles 0 to 499 fall due in 3 to 502. The flush starts in 502, the cycle
        // that writes the last sum, and its two further cycles let the held words out.
        if (cycle == kWords + kLatency - 1) kernel.startFlushing();
        // Both inputs follow the same schedule, so asking for one is enough.
        if (!kernel.needsToReadInput(0)) return;
        const Data sum = kernel.pullInput(0) + kernel.pullInput(1);
        kernel.writeOutput(0, sum);
        if (sum.get_bit(0)) kernel.writeOutput(1, sum);
    };
    ASSERT_TRUE(rig.stepUntil([&] { return sums.isPushInputDone(0) && odd.isPushInputDone(0); }));

    std::vector<Data> expectedSums;
    std::vector<Data> expectedOdd;
    for (size_t i = 0; i < kWords; ++i) {
        expectedSums.push_back(a[i] + b[i]);
        if (expectedSums.back().get_bit(0)) expectedOdd.push_back(expectedSums.back());
    }
    EXPECT_EQ(sums.words, expectedSums);
    EXPECT_EQ(odd.words, expectedOdd);
}

/// What becomes of a cycle in which reads of "a" and "b" are due. Each input is 'f'ull, 'e'mpty or 'd'one.
std::string outcomeOfDueReads(bool strict, const char* primaryInput, const std::string& states) {
    Rig rig({.primaryInput = primaryInput});
    for (const t_port_number port : {0, 1}) {
        PullFeeder& feeder = rig.addInput(port == 0 ? "a" : "b", 0, 1);
        if (states[port] == 'f') feeder.feed(wordsOf(8, {1}));
        feeder.ends = states[port] == 'd';
    }
    if (strict) rig.kernel.enableJavaSimMode();
    rig.kernel.compute = [&](int64_t) {
        for (const t_port_number port : {0, 1}) rig.kernel.queueReadRequest(port, true);
    };
    // The first cycle only queues the reads; with latency 1 both are due in the next, which is the
    // one judged.
    rig.step();

    const auto describe = [](const char* kind, const InputException& failure) {
        // The bare `throw` raises the exception being handled once more, so this lambda may only
        // be called from inside a catch block.
        return kind + failure.getInputName() + ": " + failureOf([] { throw; });
    };
    try {
        return rig.clocks(1) == "c" ? "computes" : "waits";
    } catch (const InputDoneException& failure) {
        return describe("done ", failure);
    } catch (const InputEmptyException& failure) {
        return describe("empty ", failure);
    }
}

TEST(KernelClockTest, StrictModeFailsWhereNormalModeWaitsUnlessThePrimaryInputHasEnded) {
    EXPECT_EQ(outcomeOfDueReads(false, "a", "df"), "waits");
    EXPECT_EQ(outcomeOfDueReads(false, "a", "fe"), "waits");

    // An ended primary input lets the cycle pass: in "de" the empty b does not fail. Another input
    // that has ended does fail, even when the primary one has ended as well, as in "dd".
    const struct {
        const char* primaryInput;
        const char* states;
        const char* outcome;
    } cases[] = {
        {"a", "ff", "computes"},
        {"a", "de", "computes"},
        {"b", "fd", "computes"},
        {"a", "ef", "empty a: Kernel tried to read from empty input a."},
        {"a", "fe", "empty b: Kernel tried to read from empty input b."},
        {"b", "dd", "done a: Kernel tried to read from input 'a' after input done. (primary input = 'b')"},
        {"", "df", "done a: Kernel tried to read from input 'a' after input done. (primary input = '')"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcomeOfDueReads(true, c.primaryInput, c.states), c.outcome) << c.states;
}

TEST(KernelClockTest, AKernelThatLooksBeforeItReadsLetsItsLastWordOutAndEndsWithItsStream) {
    for (const bool looks : {true, false}) {
        Rig rig;
        // A kernel that looks first wants the word in the same cycle, so its latency is 0; the
        // other asks one cycle ahead.
        PullFeeder& in = rig.addInput("in", 0, looks ? 0 : 1);
        in.feed(wordsOf(8, {1, 2, 3}));
        in.ends = true;
        PushCollector& out = rig.addOutput("out", 0);
        ScriptedKernel& kernel = rig.kernel;
        kernel.compute = [&](int64_t) {
            if (!looks) {
                kernel.queueReadRequest(0, true);
                if (kernel.needsToReadInput(0)) kernel.writeOutput(0, kernel.pullInput(0));
                return;
            }
            // The end is acted on only when no word is left to read. The flush then keeps the
            // kernel computing long enough to send the word it still holds.
            if (kernel.isPullInputDrained(0)) {
                kernel.markInputDone(0);
                kernel.startFlushing();
                return;
            }
            kernel.queueReadRequest(0, !kernel.isPullInputEmpty(0));
            if (kernel.needsToReadInput(0)) kernel.writeOutput(0, kernel.pullInput(0));
            // Takes the served request back, because a read left standing on an empty input would
            // stop the kernel before it could look again.
            kernel.queueReadRequest(0, false);
        };
        rig.step(20);
        // One that asks ahead waits at the end for a word that never comes, and holds the last one.
        const std::vector<uint64_t> expected = looks ? std::vector<uint64_t>{1, 2, 3} : std::vector<uint64_t>{1, 2};
        EXPECT_EQ(out.values(), expected) << looks;
        EXPECT_EQ(kernel.isPushOutputDone(0), looks);
    }
}

TEST(KernelClockTest, NoticesAndDebugTextFollowTheComputingCycles) {
    Rig rig({.printInterval = 2});
    // Stalled in steps 2 to 4, the kernel gets through cycles 0 to 4 in the 8 steps. It waits
    // before cycle 2, yet the notice for that cycle appears once.
    rig.addOutput("out", 0).pauses = pausesAt("..###");
    rig.kernel.compute = [&](int64_t cycle) {
        rig.kernel.writeOutput(0, Data(8, 7));
        if (cycle == 1) rig.kernel.getDebugStreams().write("", 0, "printf\n");
    };
    rig.kernel.getDebugStreams().write("", 0, "dropped by the first reset\n");
    EXPECT_EQ(standardOutputOf([&] { rig.step(8); }),
              "Kernel k is at cycle 0\nprintf\nKernel k is at cycle 2\nKernel k is at cycle 4\n");
}

TEST(KernelDebugRegisterTest, ShowThePortsAsTheyWereAtTheStartOfTheLastCycle) {
    Rig rig({.fullLevel = 6, .pipelineDepth = 4, .fillOffset = 3, .flushStart = 11});
    rig.addInput("full", 1, 1).feed(wordsOf(8, {1}));
    rig.addInput("empty", 2, 1);
    // Debug bit 64 + 3 shows as bit 3 of the registers. An ended input without words counts as
    // empty too.
    rig.addInput("ended", 64 + 3, 1).ends = true;
    rig.addOutput("holding", 4);
    rig.addOutput("stalled", 40).pauses = pausesAt("##");
    rig.addAllDebugRegisters(64, 0);
    rig.kernel.compute = [&](int64_t cycle) {
        rig.kernel.queueReadRequest(0, cycle == 0);
        rig.kernel.getOutputValue(0) = {.value = Data(8, 7), .valid = cycle == 0};
        rig.kernel.startFlushing();
    };
    EXPECT_EQ(rig.clocks(2), "cc");

    // The values are from the start of the second cycle: the fill level has gone from -3 to -2,
    // and the flush begun in the first cycle stands at 11 - 4 = 7.
    EXPECT_EQ(rig.debugValues(), (Values{{"dbg_ctld_empty", 0b1100},
                                         {"dbg_ctld_almost_empty", 0b1100},
                                         {"dbg_ctld_done", 0b1000},
                                         {"dbg_ctld_read_pipe_dbg", 1 << 5},
                                         {"dbg_out_valid", 1 << 4},
                                         {"dbg_out_stall", 1L << 40},
                                         {"dbg_fill_level", -2},
                                         {"dbg_full_level", 6},
                                         {"dbg_flushing", 1},
                                         {"dbg_flush_level", 7},
                                         {"dbg_flush_start_level", 11}}));
    EXPECT_EQ(standardOutputOf([&] { rig.kernel.printDebugRegister(); }),
              "k debug register values: \n fill  level: -2\n flush level: 7\n flushing active: 1\n"
              " flush start level: 11\n in empty: 12\n in done: 8\n in read: 32\n out valid: 16\n"
              " out stall: 1099511627776\n done out: 0\n");

    // This step computes once more, at flush level 8. The next finds the level at 9, which is
    // fullLevel + 3, and reports the end.
    rig.step();
    EXPECT_FALSE(rig.debugValues().contains("dbg_done_out"));
    rig.step();
    EXPECT_TRUE(rig.debugValues().contains("dbg_done_out"));

    rig.reset();
    // The two values that come from the shape stay after a reset, the fill level is back at its
    // start, and the rest is 0.
    EXPECT_EQ(rig.debugValues(),
              (Values{{"dbg_fill_level", -3}, {"dbg_full_level", 6}, {"dbg_flush_start_level", 11}}));
}

TEST(KernelDebugRegisterTest, AreCutToTheirWidthAndThreeOfThemKeepTheirInitialValue) {
    Rig rig({.fullLevel = 9, .fillOffset = 3, .flushStart = 8});
    rig.addAllDebugRegisters(3, 0b1110);
    rig.step(2);
    // Three bits are left of a value: fill level -2 is 0b110 and full level 9 = 0b1001 gives
    // 0b001. Flush start level 8 = 0b1000 gives 0 and so is missing here. The first three
    // registers show the initial 0b1110, cut in the same way.
    EXPECT_EQ(rig.debugValues(), (Values{{"dbg_stall_vector", 0b110},
                                         {"dbg_ctld_request", 0b110},
                                         {"dbg_flush_start", 0b110},
                                         {"dbg_fill_level", 0b110},
                                         {"dbg_full_level", 0b001}}));
    // The kernel's own updates of its registers leave the flag alone.
    EXPECT_FALSE(rig.kernel.m_mappedElementsChanged);

    for (const int index : {-1, 16}) {
        EXPECT_FAILS(rig.kernel.addDebugRegister(static_cast<EnumDebugRegisters>(index), 1, 0),
                     "Unknown debug register. \n");
    }
    EXPECT_FAILS(rig.kernel.addDebugRegister(drFlushing, 1, 0), HasSubstr("dbg_flushing which already exists"));
}

TEST(KernelMappedElementTest, LookUpsCheckTheNameAndTheWidth) {
    ScriptedKernel kernel({});
    const MappedRegisterPtr mappedRegister = kernel.setupMappedRegister("r", 48);
    const MappedMemoryPtr memory = kernel.setupMappedMemory("m", 20, 4);
    EXPECT_EQ(kernel.getMappedReg("r", 48), mappedRegister);
    EXPECT_EQ(kernel.getMappedMem("m", 20), memory);

    // Registers and memories are looked up separately, so the name of one is unknown to the other.
    EXPECT_FAILS(kernel.getMappedReg("m", 20), "Register 'm' has not been set-up.");
    EXPECT_FAILS(kernel.getMappedReg("r", 32), "Register 'r' expected size does not match set-up bitwidth.");
    EXPECT_FAILS(kernel.getMappedMem("r", 48), "Memory 'r' has not been set-up.");
    EXPECT_FAILS(kernel.getMappedMem("m", 32), "Memory 'm' expected size 32 does not match set-up bitwidth 20.");
}

TEST(KernelMappedElementTest, TypedValuesPassBothWaysAndOnlyTheHostsWritesCountAsChanges) {
    using Wide = HWOffsetFix<70, -8, UNSIGNED>;
    ScriptedKernel kernel({});
    kernel.setupMappedRegister("r", 70)->assignAddress(100);
    kernel.setupMappedMemory("m", 20, 4)->assignAddress(200);

    // With 8 fraction bits, 1.5 * 2^61 sets bits 69 and 68. The 70 bits take three 32-bit words at
    // 100, 104 and 108, so the last holds bits 64 to 69 and reads 0b110000.
    kernel.setMappedRegValue("r", Wide(0x1.8p61));
    EXPECT_EQ(kernel.getMappedElement(108), 0b110000);
    EXPECT_FALSE(kernel.m_mappedElementsChanged);

    kernel.setMappedElement(108, 0b000101, 0xF);
    // Bits 66 and 64 make 5 * 2^64, which is 5 * 2^56 after the 8 fraction bits.
    EXPECT_EQ(kernel.getMappedRegValue<Wide>("r").getValueAsDouble(), 0x5p56);
    kernel.reset();
    // The flag outlives a reset of the kernel, and is cleared here for the next check.
    EXPECT_TRUE(std::exchange(kernel.m_mappedElementsChanged, false));

    kernel.setMappedElement(203, 1, 0xF);
    EXPECT_TRUE(kernel.m_mappedElementsChanged);
}

TEST(KernelMappedElementTest, EveryHardwareNumericTypeReadsAndWritesARegisterOfItsWidth) {
    using Single = HWFloat<8, 24>;
    ScriptedKernel kernel({});
    kernel.setupMappedRegister("float", 32)->assignAddress(0);
    kernel.setupMappedRegister("unsigned", 12)->assignAddress(4);
    kernel.setupMappedRegister("signed", 12)->assignAddress(8);

    kernel.setMappedRegValue("float", cast_fixed2float<Single>(HWOffsetFix<8, -1, UNSIGNED>(3)));
    kernel.setMappedRegValue("unsigned", varint_u<12>(0xABC));
    kernel.setMappedRegValue("signed", varint_s<12>(~varint_u<12>(4)));  // -5
    EXPECT_EQ(kernel.getMappedElement(0), 0x3FC00000U);                  // 1.5 in single precision
    EXPECT_EQ(kernel.getMappedElement(4), 0xABCU);
    EXPECT_EQ(kernel.getMappedElement(8), 0xFFBU);

    kernel.setMappedElement(0, 0xC0200000, 0xF);
    kernel.setMappedElement(4, 0x123, 0xF);
    // Sets only the top one of the 12 bits, the most negative value, so the sign must be taken at
    // the register's width.
    kernel.setMappedElement(8, 0x800, 0xF);
    EXPECT_EQ(kernel.getMappedRegValue<Single>("float").getBitString(), Single::Bits(0xC0200000));  // -2.5
    EXPECT_EQ(kernel.getMappedRegValue<varint_u<12>>("unsigned"), varint_u<12>(0x123));
    EXPECT_TRUE(kernel.getMappedRegValue<varint_s<12>>("signed").isNegative());
    EXPECT_EQ(kernel.getMappedRegValue<varint_s<12>>("signed").bits(), varint_u<12>(0x800));
    EXPECT_FAILS(kernel.getMappedRegValue<varint_u<13>>("unsigned"),
                 "Register 'unsigned' expected size does not match set-up bitwidth.");
}

}  // namespace
}  // namespace vadarovozu::test
