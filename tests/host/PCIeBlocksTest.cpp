/*
 * Runs PCIe source and sink blocks in small simulated designs and checks what crosses their shared
 * FIFOs. A rig adds the block under test and a collector or feeder to a design, connects them,
 * then opens the block's FIFO a second time as the host. Tests write or read bytes at the host
 * end, advance the design cycle by cycle, and compare the words and the bytes still held. Block
 * and host share just the FIFO, so the block must create it before the host end opens it by name.
 * The last tests use the FIFO class without a block.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "core/ManagerDesignRunnerSync.h"
#include "host/FifoWatcher.h"
#include "host/PCIeBlocks.h"
#include "tests/core/ProbeBlock.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAre;

constexpr int kStream = 3;

// The process id keeps test processes running side by side apart, and the counter keeps FIFOs
// within one process apart, as in "pcie812_0_" and then "pcie812_1_".
std::string uniqueSimulationName() {
    static std::atomic<int> made = 0;
    return "pcie" + std::to_string(getpid()) + "_" + std::to_string(made++) + "_";
}

/// The bytes `first`, `first + 1` and so on.
std::string countingBytes(size_t count, int first = 1) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(first + i);
    return bytes;
}

/// Gives a block its FIFO and plays the host at the other end of it, in this process.
class HostEnd {
public:
    HostEnd(PCIeBlockSync& block, bool toHost) {
        const std::string simulation = uniqueSimulationName();
        // Creation has to come first: the open below finds the FIFO by name and fails if it does
        // not exist yet.
        block.createFIFO(simulation, 0, kStream, toHost);
        char name[256];
        // Must give the same name as the block formed from the same simulation, device number 0,
        // stream and direction, or the open below misses the FIFO.
        std::snprintf(name, sizeof name, VEL_SHARED_FIFO_NAME_FORMAT, simulation.c_str(), 0, kStream,
                      toHost ? "to" : "from");
        m_name = name;
        EXPECT_EQ(vel_shared_fifo_open(name, &m_region), 0);
    }
    HostEnd(const HostEnd&) = delete;
    HostEnd& operator=(const HostEnd&) = delete;
    ~HostEnd() { vel_shared_fifo_close(m_region); }

    // Works on a FIFO of either direction; the sink tests use it to fill up a FIFO that the block
    // itself writes to.
    void write(const std::string& bytes) const {
        EXPECT_EQ(vel_shared_fifo_write(m_region, bytes.data(), bytes.size()), 0);
    }
    std::string read(size_t count) const {
        std::string bytes(count, '\0');
        EXPECT_EQ(vel_shared_fifo_read(m_region, bytes.data(), count), 0);
        return bytes;
    }
    // Bytes written but not yet read, whichever end wrote them. A word that a block has already
    // taken in no longer counts.
    unsigned long held() const {
        unsigned long count = 0;
        EXPECT_EQ(vel_shared_fifo_get_data_available(m_region, &count), 0);
        return count;
    }
    void abort() const { EXPECT_EQ(vel_shared_fifo_abort(m_region), 0); }

    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    shared_fifo_region_s* m_region = nullptr;
};

/// A source block of the kind `Source` that pushes to a collector.
template <class Source>
struct PushSourceRig : TestDesign {
    PushSourceRig() : source(add<Source>("stream")), collector(add<PushCollector>()), host(source, false) {
        source.connectPushOutput(0, collector, 0);
        stepper();  // Its reset would drop what the host writes before.
    }

    Source& source;
    PushCollector& collector;
    // Declared after `source`, because members are initialised in declaration order and the host
    // end needs the block to create the FIFO on.
    const HostEnd host;
};

/// A sink block of the kind `Sink` that a feeder pushes to.
template <class Sink>
struct PushSinkRig : TestDesign {
    explicit PushSinkRig(const std::vector<Data>& words)
        : feeder(add<PushFeeder>("feeder", words)), sink(add<Sink>("stream")), host(sink, true) {
        feeder.connectPushOutput(0, sink, 0);
        // Made here for the same reason as in the source rig: a later reset would drop the filler
        // that a test puts in the FIFO.
        stepper();
    }

    PushFeeder& feeder;
    Sink& sink;
    const HostEnd host;
};

// The connection is made from the collector's side, since in a pull the consumer asks for the word
// and the source holds it until then.
struct PullSourceRig : TestDesign {
    PullSourceRig()
        : source(add<PCIePullSourceSyncVel3>("stream")), collector(add<PullCollector>()), host(source, false) {
        collector.connectPullInput(0, source, 0);
        stepper();
    }

    PCIePullSourceSyncVel3& source;
    PullCollector& collector;
    const HostEnd host;
};

Data wideWord(uint64_t low, uint64_t high) {
    Data word(128);
    word.set_bits(0, 64, low);
    word.set_bits(64, 64, high);
    return word;
}

TEST(PCIeSourceTest, PushesAWordOnlyOnceAllOfItsBytesAreThereAndTheOutputTakesIt) {
    PushSourceRig<PCIePushSourceSync> rig;
    // The pattern covers cycles 0 to 5, a '#' being a paused one. In cycles 0 to 2 the output is
    // free, so the missing eighth byte alone holds the word back.
    rig.collector.pauses = pausesAt("...###");
    rig.host.write(countingBytes(7));
    EXPECT_FALSE(rig.step(3));
    EXPECT_EQ(rig.host.held(), 7u);

    rig.host.write(countingBytes(9, 8));  // Makes two words.
    EXPECT_FALSE(rig.step(3));            // Cycles 3 to 5: stalled.
    EXPECT_EQ(rig.host.held(), 16u);
    // Cycle 6 is the first with both a whole word and a free output, so the source reads here and
    // the collector sees the word one cycle later, in cycle 7.
    EXPECT_TRUE(rig.step(1));
    rig.step(4);
    EXPECT_EQ(rig.host.held(), 0u);
    // The first byte in the FIFO is the lowest of the word: bytes 1 to 8 make 0x0807060504030201.
    EXPECT_THAT(rig.collector.values(), ElementsAre(0x0807060504030201, 0x100F0E0D0C0B0A09));
    EXPECT_THAT(rig.collector.cycles, ElementsAre(7, 8));
    // An empty FIFO does not mean the stream has ended, as the host may still write more.
    EXPECT_FALSE(rig.source.isPushOutputDone(0));
}

TEST(PCIeSourceTest, AHostsWriteWakesAnIdleSimulationThroughTheFifosWatcher) {
    // Wired as a simulation handle wires them, but with an idle sleep and a watcher that never ends by themselves: only
    // the watcher's report of the write can let the simulation take the word before the test's deadline.
    constexpr std::chrono::hours kForever(1);
    PushSourceRig<PCIePushSourceSync> rig;
    ProbeBlock& probe = rig.add<ProbeBlock>();  // Last, so that a cycle it has counted has passed the source too.
    ManagerDesignRunnerSync runner(rig, kForever);
    // Declared after the runner that its callback refers to, so it is destroyed first and cannot
    // call a runner that is gone.
    const FifoWatcher watcher(
        rig.source.fifo(), FifoWatcher::Host::writes, [&] { runner.wakeFromIdle(); }, kForever);
    // Waits for a first cycle with the FIFO still empty, so that the write below meets a
    // simulation that has already found nothing to do.
    ASSERT_TRUE(eventually([&] { return probe.cycles >= 1; }));
    const int idleAt = probe.cycles;

    rig.host.write(countingBytes(8));
    EXPECT_TRUE(eventually([&] { return rig.host.held() == 0; })) << "the idle simulation did not wake for the word";
    EXPECT_GT(probe.cycles, idleAt);
    runner.shutdown();
    EXPECT_THAT(rig.collector.values(), ElementsAre(0x0807060504030201));
}

TEST(PCIeSourceTest, AWideSourceTakesSixteenBytesLowHalfFirst) {
    PushSourceRig<PCIePushSourceSyncVel4> rig;
    // One byte short of a word. A source that took eight bytes at a time would already push here.
    rig.host.write(countingBytes(15));
    rig.step(3);
    EXPECT_TRUE(rig.collector.words.empty());
    rig.host.write(countingBytes(1, 16));
    rig.step(3);
    ASSERT_EQ(rig.collector.words.size(), 1u);
    EXPECT_EQ(rig.collector.words[0], wideWord(0x0807060504030201, 0x100F0E0D0C0B0A09));
    EXPECT_EQ(rig.collector.words[0].size(), 128u);
}

TEST(PCIeSourceTest, APullSourceHoldsOneWordUntilItIsPulledAndDropsItAtAResetOrAnAbort) {
    PullSourceRig rig;
    rig.collector.pauses = pausesAt("#####");
    rig.host.write(countingBytes(48));
    rig.step(5);
    // Of 48 bytes, 16 have moved into the block and 32 wait, although the collector has pulled
    // nothing: the source reads ahead by one word.
    EXPECT_EQ(rig.host.held(), 32u);  // Only the first word has been taken.
    EXPECT_FALSE(rig.source.isPullOutputEmpty(0));
    rig.step(6);  // A pull every other cycle.
    ASSERT_EQ(rig.collector.words.size(), 3u);
    // The third word starts at byte 33, which is 0x21.
    EXPECT_EQ(rig.collector.words[2], wideWord(0x2827262524232221, 0x302F2E2D2C2B2A29));
    EXPECT_FALSE(rig.source.isPullOutputDone(0));

    // The word held at a reset or an abort is of the old stream, and must not open the next.
    for (const bool reset : {true, false}) {
        rig.collector.words.clear();
        // With the collector paused for good, the first of the two words written next stays in the
        // block and the second in the FIFO, so both places have something to drop.
        rig.collector.pauses = [](uint64_t) { return true; };
        rig.host.write(countingBytes(32, 0x40));
        rig.step(3);
        ASSERT_FALSE(rig.source.isPullOutputEmpty(0));
        if (reset) {
            rig.reset();
        } else {
            // The block's abort covers its own state and FIFO; the connections are aborted
            // separately through the stepper.
            rig.source.abort();
            rig.stepper().abortConnections();
        }
        EXPECT_EQ(rig.host.held(), 0u);
        EXPECT_TRUE(rig.source.isPullOutputEmpty(0));

        rig.collector.pauses = nullptr;
        rig.host.write(countingBytes(16, 0x60));
        rig.step(4);
        // `values()` shows the low 64 bits of the wide word. A leftover word would show up first,
        // as 0x4746454443424140.
        EXPECT_THAT(rig.collector.values(), ElementsAre(0x6766656463626160)) << (reset ? "reset" : "abort");
    }
}

TEST(PCIeSinkTest, StallsUntilTheFifoHasRoomForAWholeWordAndWritesItsLow64Bits) {
    Data wide(70);
    wide.set_bits(0, 64, 0x1122334455667788);
    // Sets the six bits above the low 64, which must not reach the host.
    wide.set_bits(64, 6, 0x3F);
    Data narrow(70, 0xAABBCCDD);
    PushSinkRig<PCIePushSinkSync> rig({wide, narrow});
    rig.host.write(std::string(4089, 'f'));  // Leaves room for 7 bytes.
    rig.step(4);
    EXPECT_TRUE(rig.sink.isPushInputStalled(0));
    EXPECT_EQ(rig.feeder.words.size(), 2u);

    // Now 4088 bytes are held and exactly 8 are free in the 4096, so one word fits and the second
    // must stay with the feeder.
    rig.host.read(1);
    rig.step(4);
    EXPECT_EQ(rig.feeder.words.size(), 1u);
    EXPECT_EQ(rig.host.held(), 4096u);
    EXPECT_EQ(rig.host.read(4088), std::string(4088, 'f'));
    EXPECT_EQ(rig.host.read(8), "\x88\x77\x66\x55\x44\x33\x22\x11");

    rig.step(4);
    // The length is given because the expected bytes contain zeros, at which a plain literal would
    // end.
    EXPECT_EQ(rig.host.read(8), std::string("\xDD\xCC\xBB\xAA\0\0\0\0", 8));
    EXPECT_FALSE(rig.step(1));
}

TEST(PCIeSinkTest, AWideSinkWritesTheLowHalfFirstAndNeedsRoomForSixteenBytes) {
    PushSinkRig<PCIePushSinkSyncVel3> rig({wideWord(0x0807060504030201, 0x100F0E0D0C0B0A09)});
    // Leaves 15 bytes of the 4096 free, one too few. Writing just the low half would fit, but the
    // word must go in whole or not at all.
    rig.host.write(std::string(4081, 'f'));
    rig.step(4);
    EXPECT_EQ(rig.feeder.words.size(), 1u);
    rig.host.read(4081);
    rig.step(4);
    EXPECT_EQ(rig.host.read(16), countingBytes(16));

    // A 64-bit word still takes 16 bytes in the FIFO, its upper half filled with zeros.
    PushSinkRig<PCIePushSinkSyncVel3> narrow({Data(64, 0x2A)});
    narrow.step(4);
    EXPECT_EQ(narrow.host.read(16), std::string("\x2A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST(PCIeBlockTest, AnAbortFromTheHostEndsTheSimulationUntilTheStreamIsAborted) {
    PushSourceRig<PCIePushSourceSync> source;
    source.host.abort();
    EXPECT_FAILS(source.step(), "Failed to get data available for shared FIFO '" + source.host.name() +
                                    "' (Software caused connection abort).");
    // The block's own abort makes the same FIFO usable again, so the host end keeps its open
    // region and writes through it.
    source.source.abort();
    source.host.write(countingBytes(8));
    source.step(3);
    EXPECT_THAT(source.collector.values(), ElementsAre(0x0807060504030201));

    PushSinkRig<PCIePushSinkSync> sink({Data(64, 1)});
    sink.host.abort();
    EXPECT_FAILS(sink.step(), "Failed to get space available for shared FIFO '" + sink.host.name() +
                                  "' (Software caused connection abort).");
    sink.sink.abort();
    sink.step(3);
    // The step that failed did not use up the feeder's word, so it is written once the stream has
    // been aborted.
    EXPECT_EQ(sink.host.held(), 8u);
}

TEST(PCIeBlockTest, RefusesASecondFifoANameTooLongAndUseWithoutAFifo) {
    PCIePushSinkSync sink("stream");
    // The failed creation leaves the block without a FIFO, which the two checks after it and the
    // host end below rely on.
    EXPECT_FAILS(sink.createFIFO(std::string(250, 'n'), 0, 0, true), "Failed to format name of shared FIFO");
    EXPECT_FAILS(sink.isPushInputStalled(0),
                 "PCIe block 'stream' has no shared FIFO: the design lists it as no stream.");
    EXPECT_FAILS(sink.reset(), "PCIe block 'stream' has no shared FIFO: the design lists it as no stream.");

    const HostEnd host(sink, true);
    // Name and stream differ from those of the first FIFO, so the refusal comes from the block
    // already having one, not from a clash of names.
    EXPECT_FAILS(sink.createFIFO(uniqueSimulationName(), 0, 0, true), "Shared FIFO already exists.");
}

TEST(SharedFIFOTest, TheSimulationsOwnCallsRefuseRatherThanWait) {
    const std::string name = "/" + uniqueSimulationName() + "own";
    SharedFIFO fifo(name, 16);
    char bytes[16] = {};
    EXPECT_FALSE(fifo.tryRead(bytes, 1));
    fifo.writeAtOnce("0123456789", 10);
    // With 10 of 16 bytes in use, 7 more do not fit. Nothing is written in part: the count below
    // is still 10.
    EXPECT_FAILS(fifo.writeAtOnce(bytes, 7),
                 "Failed to write data to shared FIFO '" + name + "' (Resource temporarily unavailable).");
    // Asking for one byte more than is held reads nothing and leaves all ten in place for the next
    // read.
    EXPECT_FALSE(fifo.tryRead(bytes, 11));
    EXPECT_EQ(fifo.getDataAvailable(), 10u);
    EXPECT_TRUE(fifo.tryRead(bytes, 10));
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    EXPECT_EQ(fifo.getSpaceAvailable(), 16u);

    EXPECT_FAILS(SharedFIFO(name + "zero", 0), "Failed to create shared FIFO '" + name + "zero' (Invalid argument).");
}

TEST(SharedFIFOTest, RemovesItsNameWhenItGoes) {
    const std::string name = "/" + uniqueSimulationName() + "gone";
    {
        const SharedFIFO fifo(name, 16);
        shared_fifo_region_s* peer = nullptr;
        ASSERT_EQ(vel_shared_fifo_open(name.c_str(), &peer), 0);
        vel_shared_fifo_close(peer);
    }
    shared_fifo_region_s* peer = nullptr;
    // The error comes back as the return value, so it is compared with ENOENT directly instead of
    // through errno.
    EXPECT_EQ(vel_shared_fifo_open(name.c_str(), &peer), ENOENT);
}

}  // namespace
}  // namespace vadarovozu::test
