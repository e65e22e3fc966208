// Sixteen simulations of four designs live at once, round after round, and give back all that they took.

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "tests/designs/echo/VelFile.h"
#include "tests/net/Daemon.h"
#include "tests/strain/Leftovers.h"
#include "tests/support/Eventually.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

constexpr int kRounds = 20;
constexpr int kHandlesPerDesign = 4;

// Where the shipped design keeps its limit and its count, as the batched calls see them.
constexpr int kLimitAddress = 0;
constexpr int kCountAddress = 6;
constexpr unsigned kCounterBytes = 6;

constexpr int kDramReadyRegister = 64;  // The memory design's controller says that its memory is ready.

/// What a host does with one handle after a reset. Throws if the simulation does not answer as it should.
using Work = std::function<void(const Simulation&, int round)>;

void countToALimit(const Simulation& simulation, int round) {
    const uint64_t limit = 2'000 + 97 * round;
    simulation.writeRegister(kLimitAddress, kCounterBytes, limit);
    simulation.reset();
    // The count stops one past the limit.
    if (!eventually([&] { return simulation.readRegister(kCountAddress, kCounterBytes) > limit; }) ||
        simulation.readRegister(kCountAddress, kCounterBytes) != limit + 1) {
        throw std::runtime_error("the count did not stop at its limit");
    }
}

void loopWords(const Simulation& simulation, int round) {
    simulation.reset();
    const std::vector<uint64_t> words{1, 2, uint64_t(round), ~uint64_t(round)};
    simulation.fromHost(0).writeWords(words);
    if (simulation.toHost(0).readWords(words.size()) != words) throw std::runtime_error("the words came back changed");
}

void awaitDram(const Simulation& simulation, int) {
    simulation.reset();
    if (!eventually([&] { return simulation.readRegister(kDramReadyRegister, 1) == 1; })) {
        throw std::runtime_error("the memory never became ready");
    }
}

void pollEngine(const Simulation& simulation, int round) {
    simulation.reset();
    const int address = static_cast<int>(tarquelsim::VelFile::kControlMemoryAddress);
    for (int i = 0; i <= round; ++i) simulation.readMemory(address, 4);
}

struct Design {
    const char* target;
    Work work;
};

class SixteenHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Small images, so that sixteen handles cost little of /tmp. Each test has a process of its own.
        setenv("VELRAMSIZE", "3072", 1);
        for (size_t i = 0; i < std::size(designs) * kHandlesPerDesign; ++i) names.push_back(uniqueSimulationName());
        std::vector<std::string> sockets;
        for (size_t i = kNetworkDesign * kHandlesPerDesign; i < (kNetworkDesign + 1) * kHandlesPerDesign; ++i) {
            sockets.push_back(names[i] + "_port_ethsocket");
        }
        daemon.emplace(sockets);
    }

    /// Makes every handle, lets a host thread work each, and destroys them all.
    void runRound(int round) {
        std::vector<std::unique_ptr<Simulation>> simulations;
        std::vector<const Work*> works;
        for (size_t i = 0; i < names.size(); ++i) {
            const Design& design = designs[i / kHandlesPerDesign];
            simulations.push_back(std::make_unique<Simulation>(design.target, names[i]));
            works.push_back(&design.work);
        }
        images.merge(mappedMemoryImages());

        std::vector<std::string> failures(simulations.size());
        std::vector<std::thread> hosts;
        for (size_t i = 0; i < simulations.size(); ++i) {
            hosts.emplace_back([&, i] {
                try {
                    (*works[i])(*simulations[i], round);
                    failures[i] = simulations[i]->error();
                } catch (const std::exception& error) {
                    failures[i] = error.what();
                }
            });
        }
        for (std::thread& host : hosts) host.join();
        for (size_t i = 0; i < simulations.size(); ++i) {
            EXPECT_EQ(failures[i], "") << "round " << round << ", " << designs[i / kHandlesPerDesign].target;
        }
    }

    const Design designs[4] = {
        {"velsim", countToALimit},
        {"loopback_design", loopWords},
        {"memory_design", awaitDram},
        {"echo_design", pollEngine},
    };
    static constexpr size_t kNetworkDesign = 3;
    std::vector<std::string> names;  // One for each handle, used again in each round.
    std::optional<Daemon> daemon;    // It serves the ports of the network design.
    std::set<std::string> images;    // Every DRAM image that a round has mapped: the handles of a process share one.
};

TEST_F(SixteenHandlesTest, RoundsOfCreateResetPollAndDestroyLeaveNothingBehind) {
    // The first round loads the libraries and lets them make what they keep for the process's life.
    runRound(0);
    const std::string ours = "test" + std::to_string(getpid()) + "-";  // How uniqueSimulationName() begins.
    const Leftovers settled = Leftovers::now(ours);
    EXPECT_THAT(settled.sharedMemory, testing::IsEmpty());
    EXPECT_THAT(settled.memoryImages, testing::IsEmpty());

    for (int round = 1; round < kRounds; ++round) {
        runRound(round);
        expectSame(settled, Leftovers::now(ours), "after round " + std::to_string(round));
    }
    EXPECT_THAT(images, testing::Not(testing::IsEmpty()));
    EXPECT_THAT(remaining(images), testing::IsEmpty());
    EXPECT_TRUE(daemon->isRunning()) << daemon->output();
}

}  // namespace
}  // namespace vadarovozu::test
