/*
 * Checks how a handle lives and ends: bad arguments, designs that cannot start, errors, process
 * exit, a destroy that meets an abort, and many handles at once. The tests call the library
 * through a loaded design, mostly by way of a Simulation that owns the handle, and poll for what
 * the simulation's own thread does. Tests that need a process to end, or a handle that may fail to
 * be destroyed, call the library directly.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

using testing::AnyOf;
using testing::HasSubstr;

// Where the shipped design keeps its limit and its count, as the batched calls see them.
constexpr int kLimitAddress = 0;
// The count follows straight after the limit's six bytes, 0 to 5.
constexpr int kCountAddress = 6;
constexpr unsigned kCounterBytes = 6;

// Reads the kernel's own count from Linux's /proc. The label "Threads:" has 8 characters, and
// std::stoi skips the blank after it, so "Threads: 5" gives 5. The answer is -1 if there is no
// such line.
int threadsOfThisProcess() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
    }
    return -1;
}

// A refused argument must not put the handle in error: after all the refusals the error is still
// empty, and a limit of 10 still counts to 11.
TEST(HandleTest, RefusesNullResultsAndEntriesAndStaysUsable) {
    const Simulation simulation("velsim");
    const DesignLibrary& library = simulation.library;
    vel_tsi_handle* const handle = simulation.handle();
    size_t length = 0;
    char* text = nullptr;
    const std::function<int()> calls[] = {
        [&] { return library.vel_tsi_get_capability(handle, VEL_TSI_CAP_CHAIN_LENGTH, nullptr); },
        [&] { return library.vel_tsi_get_mapped_element(handle, 64, nullptr); },
        [&] { return library.vel_tsi_drain_exceptions(handle, nullptr, &text); },
        [&] { return library.vel_tsi_drain_exceptions(handle, &length, nullptr); },
        [&] { return library.vel_tsi_mec_write_mapped_registers(handle, 0, nullptr, 1); },
        [&] { return library.vel_tsi_mec_read_mapped_registers(handle, 0, nullptr, 1); },
        [&] { return library.vel_tsi_mec_write_mapped_memories(handle, 0, nullptr, 1); },
        [&] { return library.vel_tsi_mec_read_mapped_memories(handle, 0, nullptr, 1); },
    };
    for (const auto& call : calls) EXPECT_EQ(call(), VEL_TSI_BAD_ARGUMENT);

    // Nothing to move is no mistake, and an unknown code is found before the missing result.
    EXPECT_EQ(library.vel_tsi_mec_write_mapped_registers(handle, 0, nullptr, 0), VEL_TSI_OK);
    EXPECT_EQ(library.vel_tsi_mec_read_mapped_memories(handle, 0, nullptr, 0), VEL_TSI_OK);
    EXPECT_EQ(library.vel_tsi_get_capability(handle, 5, nullptr), VEL_TSI_UNKNOWN_CAPABILITY);

    EXPECT_EQ(simulation.error(), "");
    simulation.writeRegister(kLimitAddress, kCounterBytes, 10);
    simulation.reset();
    EXPECT_TRUE(eventually([&] { return simulation.readRegister(kCountAddress, kCounterBytes) == 11; }));
}

TEST(HandleTest, ADesignWithAKernelOutputLeftUnconnectedFailsToStartNamingIt) {
    const DesignLibrary library("mistakes_design");
    vel_tsi_handle* handle = nullptr;
    // A failed start leaves no handle to drain, so the reason can be read only from standard
    // error.
    testing::internal::CaptureStderr();
    const int code = library.vel_tsi_initialize(&handle, (uniqueSimulationName() + "unconnected").c_str(), 0);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("Output 'f' of kernel 'kernel' is not connected, while other outputs of it are."));
    EXPECT_EQ(code, VEL_TSI_INITIALIZE_FAILED);
    EXPECT_EQ(handle, nullptr);
}

TEST(HandleTest, AnElementThatTheDesignLeftUnplacedIsOutOfReachAndLeavesTheOthersReachable) {
    const Simulation simulation("mistakes_design");
    EXPECT_EQ(simulation.readElement(64), 0x12345678U);
    EXPECT_EQ(simulation.readRegister(0, 4), 0x12345678U);
    // No element lies at these addresses: reading gives 0, and writing one, as below, changes
    // nothing and is no error.
    for (const int address : {0, 68, 5000}) EXPECT_EQ(simulation.readElement(address), 0U) << address;
    simulation.writeElement(5000, 1);
    EXPECT_EQ(simulation.error(), "");
}

TEST(HandleTest, AHandleInErrorStopsItsThreads) {
    struct Case {
        const char* design;
        // The loop-back design has two streams with a FIFO in each direction, so four watchers and
        // the simulation make 5. The shipped design is expected to have the simulation's thread
        // alone.
        int threads;  ///< The simulation's, and one that watches each stream's FIFO.
    };
    for (const Case& test : {Case{"velsim", 1}, Case{"loopback_design", 5}}) {
        SCOPED_TRACE(test.design);
        const Simulation simulation(test.design);
        const int running = threadsOfThisProcess();  // A sanitizer may have added one of its own with the first.

        char value[8];
        EXPECT_EQ(simulation.library.vel_tsi_get_sim_parameter(simulation.handle(), "missing", value, sizeof value),
                  VEL_TSI_FAILED);
        // Compared at once and without polling, so the threads must have ended by the time the
        // failing call returns.
        EXPECT_EQ(threadsOfThisProcess(), running - test.threads);
        EXPECT_THAT(simulation.error(), HasSubstr("Simulation parameter 'missing' not found"));
    }
}

TEST(HandleTest, AProcessExitsCleanlyWithLiveHandles) {
    const DesignLibrary library("loopback_design");
    const std::string name = uniqueSimulationName();
    // Runs in a child, since the exit itself is under test. A setup that fails leaves through
    // _exit with 10, which tells it apart from a fault during the exit.
    const int status = waitFor(startChild([&] {
        vel_tsi_handle* running = nullptr;
        vel_tsi_handle* failed = nullptr;
        vel_tsi_handle* counting = nullptr;
        const DesignLibrary shipped("velsim");
        if (library.vel_tsi_initialize(&running, name.c_str(), 1) != VEL_TSI_OK ||
            library.vel_tsi_initialize(&failed, name.c_str(), 2) != VEL_TSI_OK ||
            shipped.vel_tsi_initialize(&counting, name.c_str(), 3) != VEL_TSI_OK) {
            _exit(10);
        }
        // One handle in error, and one with words on their way.
        char byte = 0;
        library.vel_tsi_get_sim_parameter(failed, "missing", &byte, 1);
        const HostStream stream(library, streamFifoName(name, 1, 0, false));
        stream.writeWords({1, 2, 3});
        shipped.vel_tsi_set_mapped_element(counting, 64, -1, 0xF);
        // Unlike _exit, this runs the exit handlers and static destructors, while all three
        // handles are live.
        std::exit(0);
    }));
    // A child ended by a signal has no exit code, so nothing after this would mean anything.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The names of their FIFOs went with them.
    shared_fifo_region_s* region = nullptr;
    // Only ids 1 and 2 belong to the loop-back design. One FIFO of each direction is tried for
    // both, and ENOENT shows that its name is gone.
    for (const int id : {1, 2}) {
        EXPECT_EQ(library.vel_shared_fifo_open(streamFifoName(name, id, 0, true).c_str(), &region), ENOENT);
        EXPECT_EQ(library.vel_shared_fifo_open(streamFifoName(name, id, 1, false).c_str(), &region), ENOENT);
    }
}

/// The host aborts a stream, so that the simulation ends at about the time that the handle is destroyed.
TEST(HandleTest, AnAbortThatMeetsDestroyNeitherEndsTheProcessNorFreesTheHandleTwice) {
    const DesignLibrary library("loopback_design");
    int destroyed = 0;
    // The pause grows by 25 microseconds a round, from 0 to 975, to move the abort across the
    // moment of the destroy. The rounds alternate between the two streams.
    for (int round = 0; round < 40; ++round) {
        const std::string name = uniqueSimulationName();
        vel_tsi_handle* handle = nullptr;
        ASSERT_EQ(library.vel_tsi_initialize(&handle, name.c_str(), 0), VEL_TSI_OK);
        shared_fifo_region_s* region = nullptr;
        ASSERT_EQ(library.vel_shared_fifo_open(streamFifoName(name, 0, round % 2, false).c_str(), &region), 0);
        // Sometimes the simulation has met the abort before the call, and sometimes not.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 25));
        library.vel_shared_fifo_abort(region);
        const int code = library.vel_tsi_destroy(handle);
        // Both answers are right, depending on who came first. After VEL_TSI_OK the handle is gone
        // and must not be used; after VEL_TSI_FAILED it still exists and holds the abort as its
        // error, which the drain then reads.
        ASSERT_THAT(code, AnyOf(VEL_TSI_OK, VEL_TSI_FAILED));
        if (code == VEL_TSI_OK) {
            ++destroyed;
        } else {
            size_t length = 0;
            char* text = nullptr;
            ASSERT_EQ(library.vel_tsi_drain_exceptions(handle, &length, &text), VEL_TSI_OK);
            EXPECT_THAT(text, HasSubstr("(Software caused connection abort)"));
            std::free(text);
        }
        library.vel_shared_fifo_close(region);
    }
    // Goes into the test's report only: how often destroy won depends on timing, so no number is
    // required.
    RecordProperty("destroyed", destroyed);
}

TEST(HandleTest, SixteenHandlesCountAtOnce) {
    constexpr int kHandles = 16;
    std::vector<std::unique_ptr<Simulation>> simulations;
    simulations.reserve(kHandles);
    for (int i = 0; i < kHandles; ++i) simulations.push_back(std::make_unique<Simulation>("velsim"));

    std::vector<std::thread> hosts;
    hosts.reserve(kHandles);
    // Sized before the threads start, so it never moves, and each thread writes only its own
    // entry. That is why no lock is needed.
    std::vector<uint64_t> counts(kHandles);
    for (int i = 0; i < kHandles; ++i) {
        hosts.emplace_back([&, i] {
            const Simulation& simulation = *simulations[i];
            // Each handle has its own limit, from 50,000 to 168,785, so a count that leaked from
            // one simulation into another would not be one past its limit.
            const uint64_t limit = 50'000 + 7'919 * i;
            simulation.writeRegister(kLimitAddress, kCounterBytes, limit);
            simulation.reset();
            const bool done = eventually([&] { return simulation.readRegister(kCountAddress, kCounterBytes) > limit; });
            // The excess over the limit, which must be 1: a kernel that ran on would show more,
            // and a wait that ran out gives 0.
            counts[i] = done ? simulation.readRegister(kCountAddress, kCounterBytes) - limit : 0;
        });
    }
    // The counts may be read only once every thread has ended.
    for (std::thread& host : hosts) host.join();
    EXPECT_THAT(counts, testing::Each(1u));
    for (const auto& simulation : simulations) EXPECT_EQ(simulation->error(), "");
}

}  // namespace
}  // namespace vadarovozu::test
