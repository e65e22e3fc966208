/*
 * Checks how a runner drives a design on a simulation thread while the host pauses, queries,
 * resets and stops it from other threads. Host calls stop the thread, do their work and let it go
 * on, unless the call fails or the runner was shut down. A cycle that throws ends the simulation:
 * output is written, blocks are told, the exception is stored, and later host calls rethrow it.
 * Since two threads are at work, the tests read plain counters only once the thread has stopped,
 * and otherwise wait on atomics.
 */
#include <chrono>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/exception/exception.hpp>
#include <gmock/gmock.h>

#include "core/BufferedOutput.h"
#include "core/ManagerDesignRunnerSync.h"
#include "core/PeerStream.h"
#include "core/WatchdogSync.h"
#include "tests/core/ProbeBlock.h"
#include "tests/support/Deadline.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* kAbortHeading = "Exception caught while running the simulation! (Simulation terminated.)\n";

class RunnerTest : public testing::Test {
protected:
    RunnerTest() { design.redirectDefaultDebugStream(output); }

    /// Makes the probe throw in its first cycle after `failing` is set.
    template <class Exception>
    void failWith(Exception exception) {
        // The exception is captured by value, so it outlives this call. Tests set `failing` after
        // constructing the runner, which keeps the failure out of the constructor.
        probe.onCycle = [this, exception] {
            if (failing) VELSIM_THROW_EXCEPTION(exception);
            return false;
        };
    }

    bool isRunning() {
        // `before` is taken when the lambda is made, so only a cycle counted after this call
        // satisfies the wait.
        return eventually([&, before = probe.cycles.load()] { return probe.cycles > before; });
    }

    /// Every start of the thread runs a cycle before it can be stopped, so one that was started shows in the count.
    bool isLeftStoppedBy(ManagerDesignRunnerSync& runner, const std::function<void()>& operation) {
        // This first stop makes the count final before it is read; otherwise a cycle still under
        // way could pass for a restart.
        runner.stopThread();
        const int before = probe.cycles;
        operation();
        runner.stopThread();
        return probe.cycles == before;
    }

    // Declared first and so destroyed last: the directory must outlast the design, whose debug
    // stream is directed into it.
    const TempDirectory directory;
    const std::string output = directory / "output";
    TestDesign design;
    ProbeBlock& probe = design.add<ProbeBlock>();
    std::atomic<bool> failing = false;
};

TEST_F(RunnerTest, HostAccessesReachEveryBlockAndReadsAreCombined) {
    // Both registers share address 64, while the memories lie apart at 0x101 and 0x180.
    for (const uint32_t initial : {0x01, 0x80}) {
        auto& block = design.add<ProbeBlock>();
        block.registerMappedRegister("r", Data(16, initial))->assignAddress(64);
        block.registerMappedMemory("m", 36, 1)->assignAddress(0x100 + initial);
    }
    ManagerDesignRunnerSync runner(design);

    // Mask 0x2 lets only the second byte through, so the registers become 0x1201 and 0x1280. The
    // read returns both joined by OR, 0x1281.
    runner.setMappedElement(64, 0x1200, 0x2);
    EXPECT_EQ(runner.getMappedElement(64), 0x1281U);

    // The first entry is not marked valid, so the low bytes stay 0x01 and 0x80 and read back as
    // 0x81. The second writes 0x34 into both registers. The third lies beyond their 16 bits, and
    // reading it must overwrite all three fields with 0.
    mapped_registers_data_s bytes[] = {{0xFF, 0, 0}, {0x34, 1, 0}, {0xFF, 1, 0xFFFF}};
    runner.mecWriteMappedRegisters(64, bytes, 3);
    runner.mecReadMappedRegisters(64, bytes, 3);
    EXPECT_EQ(std::tuple(bytes[0].data, bytes[1].data, bytes[2].data, bytes[2].valid, bytes[2].unused),
              std::tuple(0x81, 0x34, 0, 0, 0));

    mapped_memories_data_s words[] = {{~uint64_t{0}}, {~uint64_t{0}}};
    runner.mecWriteMappedMemories(0x180, words, 2);
    runner.mecReadMappedMemories(0x180, words, 2);
    // The memory is 36 bits wide and one word deep: the first word is cut to its low 36 bits, and
    // the second address belongs to no block and reads as 0.
    EXPECT_EQ(std::tuple(words[0].data, words[1].data), std::tuple(0xFFFFFFFFFU, 0U));
}

TEST_F(RunnerTest, ResetsOnceAtTheStartAndAgainOnRequest) {
    auto& source = design.add<PushFeeder>();
    source.connectPushOutput(0, design.add<PushCollector>(), 0);
    ManagerDesignRunnerSync runner(design);
    // With the thread joined, the plain `resets` can be read. No later cycle can update the link
    // either, so the stall left by the reset is still there to be checked.
    runner.shutdown();
    EXPECT_EQ(probe.resets, 1);

    runner.reset();
    EXPECT_EQ(probe.resets, 2);
    EXPECT_TRUE(source.isPushOutputStalled(0));
    runner.abortConnections();
    EXPECT_FALSE(source.isPushOutputStalled(0));
}

TEST_F(RunnerTest, SetsUpAndFlushesTheDebugStreamsOfItsBlocks) {
    ManagerDesignRunnerSync runner(design);
    // The stream is fetched and written from the test's thread, so the simulation must not be
    // running beside it.
    runner.shutdown();
    runner.setDumpDirectory(directory.path());
    probe.getDebugStreams().getStream("s", std::cerr) << "buffered";
    runner.flushDebugStreams();
    EXPECT_EQ(readFile(directory / "debug_printf_probe_s.txt"), "buffered");
}

TEST_F(RunnerTest, AFailedOperationLeavesTheSimulationPausedUntilOneSucceeds) {
    // The probe doesn't know this parameter, so both setting and getting it have to go past one
    // block to reach the other.
    design.add<ProbeBlock>().parameters["speed"] = "low";
    ManagerDesignRunnerSync runner(design);
    EXPECT_TRUE(isLeftStoppedBy(
        runner, [&] { EXPECT_FAILS(runner.getSimParameter("size"), "Simulation parameter 'size' not found"); }));
    // A failed host operation only pauses the simulation. It is no abort, and the next successful
    // call resumes it.
    EXPECT_EQ(runner.getAbortReason(), "<empty>");

    runner.setSimParameter("speed", "high");
    EXPECT_TRUE(isRunning());
    EXPECT_EQ(runner.getSimParameter("speed"), "high");

    runner.shutdown();
    // After a shutdown even a successful call must not start the thread again.
    EXPECT_TRUE(isLeftStoppedBy(runner, [&] { runner.getMappedElement(0); }));
}

TEST_F(RunnerTest, APollingHostCannotStarveTheSimulation) {
    ManagerDesignRunnerSync runner(design);
    for (int i = 0; i < 300; ++i) runner.getMappedElement(0);
    // Each of the 300 reads pauses the thread and starts it again, and a start is good for at
    // least one cycle.
    EXPECT_GE(probe.cycles, 300);
}

TEST_F(RunnerTest, AnIdleDesignKeepsRunningButSleepsBetweenCycles) {
    const auto start = std::chrono::steady_clock::now();
    const ManagerDesignRunnerSync runner(design);
    ASSERT_TRUE(eventually([&] { return probe.cycles > 5; }));
    // The sixth cycle has five sleeps before it, so 50 ms means ten for each on average. Only a
    // lower bound is checked, so a slow machine can't fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(RunnerTest, AWakeOrAStopCutsTheIdleSleepShortWhetherItComesDuringTheSleepOrBefore) {
    // A sleep so long that every cycle after the first shows a wake, and a stop that returns shows that it cut one.
    std::optional<ManagerDesignRunnerSync> runner;
    // The thread may run cycle 1 before `emplace` has returned, so the function must not touch
    // `runner` then. Cycle 2 comes only after the wake below, when the runner is complete.
    probe.onCycle = [&] {
        if (probe.cycles == 2) runner->wakeFromIdle();  // Before the sleep that follows, which must not miss it.
        return false;
    };
    runner.emplace(design, std::chrono::hours(1));
    ASSERT_TRUE(eventually([&] { return probe.cycles == 1; }));
    runner->wakeFromIdle();
    // The wake from here ends the first sleep and brings cycle 2; the wake inside cycle 2 cancels
    // the sleep after it and brings cycle 3. Then the thread sleeps for an hour.
    ASSERT_TRUE(eventually([&] { return probe.cycles == 3; }));

    std::atomic<bool> stopped = false;
    // Stopped from a second thread, so that a stop which hangs fails the check below instead of
    // blocking the test.
    std::thread stopper([&] {
        runner->stopThread();
        stopped = true;
    });
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    if (!stopped) runner->wakeFromIdle();  // Lets a stop that waits for the sleep end after all.
    stopper.join();
    // The stop ended the sleep without running another cycle.
    EXPECT_EQ(probe.cycles, 3);
}

TEST_F(RunnerTest, AFailedCycleIsReportedAtOnceAndRethrownForGood) {
    const std::string message = "WatchdogSync 'dog': reached cycle limit of 3";
    design.add<WatchdogSync>("dog", 3);
    design.redirectDebugBackup(directory / "backup");
    ManagerDesignRunnerSync runner(design);
    EXPECT_FAILS(runner.waitAbort(), message);

    // The call hands over ownership of the string, so it is wrapped at once.
    const std::unique_ptr<std::string> reason(runner.tryGetAbortReason());
    ASSERT_TRUE(reason && runner.aborted());
    EXPECT_THAT(*reason, AllOf(StartsWith("WatchdogSync.cpp("),
                               HasSubstr("Throw in function virtual bool vadarovozu::WatchdogSync::runCycle()\n"),
                               HasSubstr("std::exception::what: " + message)));
    EXPECT_EQ(readFile(output), kAbortHeading + *reason);
    EXPECT_EQ(readFile(directory / "backup"), kAbortHeading + *reason);

    EXPECT_FAILS(runner.reset(), message);
    EXPECT_FAILS(runner.waitForInterrupt(nullptr, nullptr), message);
    // The first stop after a failure rethrows it and the second does not, so cleaning up can't
    // fail twice. The failure stays stored all the same, as the read that follows shows.
    EXPECT_FAILS(runner.stopThread(), message);
    EXPECT_NO_THROW(runner.stopThread());
    EXPECT_FAILS(runner.getMappedElement(0), message);
    // The reset refused above never got to the blocks; the one counted here is from the start.
    EXPECT_EQ(probe.resets, 1);
}

TEST_F(RunnerTest, ACleanHaltIsKeptLikeAFailureButPrintsNothing) {
    failWith(SimCleanHaltException("finished"));
    ManagerDesignRunnerSync runner(design);
    failing = true;
    EXPECT_THROW(runner.waitAbort(), SimCleanHaltException);
    EXPECT_THROW(runner.reset(), SimCleanHaltException);
    // The halt is rethrown to the host like a failure, but no heading or reason reaches the debug
    // stream.
    EXPECT_EQ(readFile(output), "");
}

TEST_F(RunnerTest, TheBlocksHearOnceOfTheEndOfAnAbortedOrFailedSimulation) {
    // An abort of its own, failure or halt, on the simulation's thread, whatever the host does afterwards.
    for (const bool halts : {false, true}) {
        TestDesign aborting;
        aborting.redirectDefaultDebugStream(output);
        ProbeBlock& block = aborting.add<ProbeBlock>();
        block.onCycle = [halts]() -> bool {
            if (halts) VELSIM_THROW_EXCEPTION(SimCleanHaltException("finished"));
            VELSIM_THROW("broken");
        };
        ManagerDesignRunnerSync runner(aborting);
        EXPECT_ANY_THROW(runner.waitAbort());
        EXPECT_TRUE(eventually([&] { return block.endsHeard == 1; })) << halts;
        // Safe to read without a lock once `endsHeard` is seen as 1, since the block writes the
        // thread's id before that atomic increment.
        EXPECT_NE(block.endHeardOn, std::this_thread::get_id());
        runner.abandon([](const std::string&) {});
        EXPECT_EQ(block.endsHeard, 1) << halts;
    }

    // An error of the host's, which several threads may find at once; a plain shutdown is no end of that kind.
    ManagerDesignRunnerSync runner(design);
    runner.shutdown();
    EXPECT_EQ(probe.endsHeard, 0);
    // Both threads report the end at about the same time, and only one of them may pass it on to
    // the blocks.
    std::thread other([&] { runner.abandon([](const std::string&) {}); });
    runner.abandon([](const std::string&) {});
    other.join();
    EXPECT_EQ(probe.endsHeard, 1);
    EXPECT_TRUE(isLeftStoppedBy(runner, [&] { runner.getMappedElement(0); }));
}

/// Writes down, in one list shared with the test, what the end of a simulation does to it. Given a runner, it also
/// notes where in that list the runner's abort became known.
class EndWitness : public ManagerBlockSync, public BufferedOutput, public PeerStream {
public:
    explicit EndWitness(std::vector<std::string>& events, bool failsToWrite = false)
        : ManagerBlockSync("witness"), m_events(events), m_failsToWrite(failsToWrite) {}

    void reset() override {}
    bool runCycle() override { return false; }
    void flushOutput() override {
        // Noted before the throw, so the list shows the attempt even when writing fails.
        note("written out");
        if (m_failsToWrite) VELSIM_THROW("The disk is full.");
    }
    void abortForFailure() noexcept override { note("stream aborted"); }
    void onSimulationEnded() override { note("told of the end"); }

    /// Notes the abort, if it is stored and not noted yet.
    void notePublished() {
        // Asked before each event is recorded, so `published` lands ahead of the first event at
        // which the abort was visible. If the abort is stored between the end notice and the
        // stream's abort, the latter puts it in between.
        if (runner && !m_published && runner->aborted()) {
            m_published = true;
            m_events.emplace_back("published");
        }
    }

    // Stays null where the test notes the publication through the callback of `abandon`; setting
    // it there as well would enter `published` twice.
    const ManagerDesignRunnerSync* runner = nullptr;

private:
    void note(const std::string& event) {
        notePublished();
        m_events.push_back(event);
    }

    std::vector<std::string>& m_events;
    const bool m_failsToWrite;
    bool m_published = false;
};

TEST_F(RunnerTest, AnAbandonedSimulationPublishesItsFailureOnceAndBeforeItAbortsItsStreams) {
    std::vector<std::string> events;
    design.add<EndWitness>(events);
    ManagerDesignRunnerSync runner(design);
    // The second call finds the simulation already ended and must neither run its callback nor add
    // any other event.
    for (int call = 0; call < 2; ++call) {
        runner.abandon([&](const std::string& writeErrors) { events.push_back("published" + writeErrors); });
    }
    // A peer that the abort wakes must find the handle in error already.
    EXPECT_THAT(events, testing::ElementsAre("written out", "told of the end", "published", "stream aborted"));
}

TEST_F(RunnerTest, AnEndOnTheSimulationThreadIsOrderedAsAnAbandonedOneIs) {
    // A host thread that learns of the end finds the output written and the blocks let go; a peer that the abort of
    // its stream wakes finds the abort stored. A clean halt leaves the streams to be read.
    const std::vector<std::string> failed = {"written out", "told of the end", "published", "stream aborted"};
    // Nothing follows the publication of a halt that could record it, so the last entry comes from
    // the test's own `notePublished` after the join.
    const std::vector<std::string> halted = {"written out", "told of the end", "published"};
    const struct Case {
        bool halts;
        bool failsToWrite;
        std::vector<std::string> expected;
        // A piece of the reason that must end up stored. Where the simulation breaks and writing
        // fails too, the first failure stays. Where it halts and writing fails, the halt turns
        // into a failure: the write error is stored and the streams are aborted.
        const char* stored;
    } cases[] = {
        {false, false, failed, "broken"},
        {false, true, failed, "broken"},
        {true, false, halted, "finished"},
        {true, true, failed, "The disk is full."},
    };
    for (const Case& how : cases) {
        TestDesign ending;
        ending.redirectDefaultDebugStream(output);
        std::vector<std::string> events;
        std::atomic<bool> ends = false;
        ending.add<ProbeBlock>().onCycle = [&]() -> bool {
            if (!ends) return false;
            if (how.halts) VELSIM_THROW_EXCEPTION(SimCleanHaltException("finished"));
            VELSIM_THROW("broken");
        };
        EndWitness& witness = ending.add<EndWitness>(events, how.failsToWrite);
        ManagerDesignRunnerSync runner(ending);
        witness.runner = &runner;
        // Set only after `witness.runner`. The simulation thread reads that pointer after seeing
        // this atomic flag, so it finds it complete.
        ends = true;
        EXPECT_ANY_THROW(runner.waitAbort());
        EXPECT_ANY_THROW(runner.shutdown());  // Joins the thread, which has then done all it does at the end.
        witness.notePublished();
        EXPECT_EQ(events, how.expected) << how.halts << how.failsToWrite;
        EXPECT_THAT(runner.getAbortReason(), HasSubstr(how.stored)) << how.halts << how.failsToWrite;
    }
}

/// Output that counts its write-outs, the first of which fails if asked to.
class CountedOutput : public ManagerBlockSync, public BufferedOutput {
public:
    CountedOutput(const std::string& name, bool fails) : ManagerBlockSync(name), m_fails(fails) {}

    void reset() override {}
    bool runCycle() override { return false; }
    void flushOutput() override {
        // The failed attempt is counted as well, so a count of 1 means that writing was tried once
        // and not again.
        if (m_fails && writeOuts++ == 0) VELSIM_THROW("The disk is full.");
        ++writeOuts;
    }

    std::atomic<int> writeOuts = 0;

private:
    const bool m_fails;
};

TEST_F(RunnerTest, AnOutputThatFailsAtAHaltEndsTheSimulationButTheOthersAreWrittenOut) {
    const CountedOutput& full = design.add<CountedOutput>("full", true);
    const CountedOutput& after = design.add<CountedOutput>("after", false);
    failWith(SimCleanHaltException("finished"));
    ManagerDesignRunnerSync runner(design);
    failing = true;
    EXPECT_FAILS(runner.waitAbort(), "The disk is full.");
    EXPECT_EQ(full.writeOuts, 1);
    // The failure of the earlier block must not keep this one from being written.
    EXPECT_EQ(after.writeOuts, 1);
    // The write error takes the place of the halt as the reason, so it isn't also appended to it
    // as a second failure.
    EXPECT_THAT(runner.getAbortReason(), Not(HasSubstr("Then the buffered output failed")));
}

/// A Boost exception thrown as it stands, without the wrapper that lets Boost copy it.
struct BareBoostException : boost::exception, std::exception {
    const char* what() const noexcept override { return "bare"; }
};

TEST_F(RunnerTest, AnExceptionOfAnyTypeEndsOnlyTheSimulation) {
    // Each is rethrown on the host's thread as it was thrown, and its type is in the text.
    const auto endsTheSimulation = [&]<class Exception>(const Exception& thrown, const std::string& type, auto isSame) {
        // The function is replaced only while no runner exists: each call's runner is local and
        // gone before the next call.
        probe.onCycle = [thrown]() -> bool { throw thrown; };
        ManagerDesignRunnerSync runner(design);
        try {
            runner.waitAbort();
        } catch (const Exception& rethrown) {
            EXPECT_TRUE(isSame(rethrown)) << type;
        } catch (...) {
            ADD_FAILURE() << type << " was rethrown as another type";
        }
        // `waitAbort` has already rethrown the exception once, and it must still be there for the
        // next query.
        EXPECT_THROW(runner.assertNotAborted(), Exception) << type;
        EXPECT_THAT(runner.getAbortReason(), HasSubstr(type));
        EXPECT_THAT(readFile(output), AllOf(StartsWith(kAbortHeading), HasSubstr(type)));
    };
    endsTheSimulation(7, "int", [](int value) { return value == 7; });
    endsTheSimulation(std::runtime_error("plain"), "std::runtime_error",
                      [](const std::runtime_error& error) { return error.what() == std::string("plain"); });
    endsTheSimulation(BareBoostException(), "BareBoostException",
                      [](const BareBoostException& error) { return error.what() == std::string("bare"); });
}

TEST_F(RunnerTest, TheInterruptWaitNeedsASource) {
    ManagerDesignRunnerSync runner(design);
    // With no block that can raise an interrupt, the wait returns false at once instead of
    // blocking, and the simulation goes on.
    EXPECT_FALSE(runner.waitForInterrupt(nullptr, nullptr));
    EXPECT_TRUE(isRunning());
}

TEST_F(RunnerTest, TheInterruptWaitEndsWithAnInterruptOrWithTheSimulation) {
    auto& source = design.add<InterruptSource>();
    // A second block raises the interrupt because the probe's own function is needed for the
    // failure below.
    design.add<ProbeBlock>().onCycle = [&] {
        if (probe.cycles == 3) source.signalInterrupt();
        return false;
    };
    failWith(SimException("broken"));
    ManagerDesignRunnerSync runner(design);
    // Each wait runs in the background, so one that never ends becomes a failed check and not a
    // hung test.
    std::future<bool> interrupted = inBackground<bool>([&] { return runner.waitForInterrupt(nullptr, nullptr); });
    EXPECT_TRUE(backInTime(interrupted, "The interrupt did not end the wait"));

    // The callback brings the failure about, so the wait has certainly begun by then.
    const auto fail = [](const void* flag) {
        *static_cast<std::atomic<bool>*>(const_cast<void*>(flag)) = true;
        // Zero asks for no stop, so the wait is left to be ended by the failure that the flag has
        // just released.
        return 0;
    };
    std::future<std::string> failure =
        inBackground<std::string>([&] { return failureOf([&] { runner.waitForInterrupt(&failing, fail); }); });
    EXPECT_EQ(backInTime(failure, "The failure did not end the wait"), "broken");
}

TEST(RunnersTest, EightWorkAtOnceEachUnderAStreamOfHostCalls) {
    const auto simulate = [](uint32_t id) {
        TestDesign design;
        auto& block = design.add<ProbeBlock>();
        auto& interrupts = design.add<InterruptSource>();
        const MappedRegisterPtr in = block.registerMappedRegister("in", Data(32));
        const MappedRegisterPtr out = block.registerMappedRegister("out", Data(32));
        in->assignAddress(0);
        out->assignAddress(4);
        block.onCycle = [&] {
            // The sum holds the input at bit 0 and again at bit 3000. Cutting out 32 bits from bit
            // 3000 gives the input back, since the lower copy has only zeros there. With input 5
            // and id 3, `out` becomes 8. The id also gives each simulation its own width, from
            // 4000 to 4007 bits.
            const Data wide(4000 + id, in->getData());
            out->setData(((wide << 3000) + wide).slice(3000, 32) + Data(32, id));
            block.getDebugStreams().finishCycle();
            interrupts.signalInterrupt();
            // Reports progress, so this design doesn't sleep between cycles as an idle one does.
            return true;
        };

        // Declared before `waiter` and so destroyed after it: the jthread's destructor requests
        // the stop and joins while the runner still exists.
        ManagerDesignRunnerSync runner(design);
        // The interrupt wait and the abort queries run beside the other host calls, on a thread of their own.
        const std::jthread waiter([&](const std::stop_token& stop) {
            const auto stopped = [](const void* token) {
                return static_cast<int>(static_cast<const std::stop_token*>(token)->stop_requested());
            };
            while (!stop.stop_requested()) {
                EXPECT_TRUE(runner.waitForInterrupt(&stop, stopped));
                EXPECT_FALSE(runner.aborted());
            }
        });
        for (uint32_t value = 0; value < 100; ++value) {
            runner.setMappedElement(0, value, 0xF);
            // The sum is current because the write before it let the simulation go on for at least
            // one cycle, which computed `out` from the new value.
            EXPECT_EQ(runner.getMappedElement(4), value + id);
            if (value % 10 == 0) runner.reset();
            if (value % 10 == 5) runner.flushDebugStreams();
        }
    };
    // Destroying the vector joins the eight hosts, so the test can't end before the last
    // simulation has.
    std::vector<std::jthread> hosts;
    hosts.reserve(8);
    for (uint32_t id = 0; id < 8; ++id) hosts.emplace_back(simulate, id);
}

}  // namespace
}  // namespace vadarovozu::test
