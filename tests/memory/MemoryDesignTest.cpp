#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/Simulation.h"

// The memory test design through the C interface. The memory configuration is read from the environment once per
// process, so each run of a simulation library is a child process of its own.

namespace vadarovozu::test {
namespace {

constexpr uint32_t kWriter = 0;
constexpr uint32_t kReader = 32;
constexpr size_t kBurstBytes = 96;  // Two 384-bit bus words.
constexpr size_t kBusWordBytes = 48;

/// A linear walk of `bursts` bursts from `start`, `perCommand` at a time, or none.
struct Walk {
    uint64_t start = 0;
    uint64_t bursts = 0;
    uint64_t perCommand = 0;
};

void setWalk(const Simulation& simulation, uint32_t generator, const Walk& walk) {
    simulation.writeRegister(static_cast<int>(generator), 1, walk.bursts == 0 ? 0 : 1);
    simulation.writeRegister(static_cast<int>(generator + 1), 1, walk.perCommand);
    simulation.writeRegister(static_cast<int>(generator + 4), 4, walk.bursts);
    simulation.writeRegister(static_cast<int>(generator + 8), 4, 0);  // No wrap.
    simulation.writeRegister(static_cast<int>(generator + 12), 4, walk.start);
}

/// Two 64-bit halves per 128-bit word, the low one first, as the host sends them.
std::vector<uint64_t> hostWords(size_t count, uint64_t seed) {
    std::vector<uint64_t> halves(2 * count);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = (seed + i) * 0x9E3779B97F4A7C15ULL;
    return halves;
}

/// Each 128-bit word fills the low end of a bus word, two bus words to a burst.
std::string imageOf(const std::vector<uint64_t>& halves, uint64_t start, size_t imageBytes) {
    std::string image(imageBytes, '\0');
    for (size_t word = 0; word < halves.size() / 2; ++word) {
        const size_t offset = (start + word / 2) * kBurstBytes + word % 2 * kBusWordBytes;
        std::memcpy(&image[offset], &halves[2 * word], 16);
    }
    return image;
}

/// Writes the words into the DRAM, and waits until the last command of the walk has interrupted.
void writeToMemory(const Simulation& simulation, const Walk& walk, const std::vector<uint64_t>& halves) {
    setWalk(simulation, kWriter, walk);
    setWalk(simulation, kReader, {});
    simulation.reset();
    simulation.fromHost(0).writeWords(halves);
    simulation.waitForInterrupt();
}

std::vector<uint64_t> readFromMemory(const Simulation& simulation, const Walk& walk) {
    setWalk(simulation, kWriter, {});
    setWalk(simulation, kReader, walk);
    simulation.reset();
    return simulation.toHost(0).readWords(2 * walk.bursts * 2);
}

/// Runs `body` in a child process, and returns why it failed there, or nothing.
std::string inChildProcess(const std::function<void()>& body) {
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    const pid_t child = startChild([&] {
        close(channel[0]);
        std::string failure;
        try {
            body();
        } catch (const std::exception& error) {
            failure = std::string("failed: ") + error.what();
        }
        const ssize_t written = write(channel[1], failure.data(), failure.size());
        // A handle in error stays until its process exits, which removes the names of its FIFOs; `_exit` would not.
        std::exit(written == static_cast<ssize_t>(failure.size()) ? 0 : 1);
    });
    close(channel[1]);
    std::string failure;
    char buffer[4096];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, got);
    close(channel[0]);
    const int status = waitFor(child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (the child process did not end well)";
    return failure;
}

void expectEqual(const std::vector<uint64_t>& actual, const std::vector<uint64_t>& expected) {
    if (actual != expected) throw std::runtime_error("the words came back changed");
}

TEST(MemoryDesignTest, StreamsIntoTheDramAndBackAndAKeptImageFeedsTheNextRun) {
    const TempDirectory directory;
    const std::string image = directory / "dram";
    constexpr size_t kImageBytes = 32 * kBurstBytes;
    setenv("VELRAMFILE", image.c_str(), 1);
    setenv("VELRAMKEEP", "1", 1);
    setenv("VELRAMSIZE", std::to_string(kImageBytes).c_str(), 1);
    const Walk walk{.start = 4, .bursts = 8, .perCommand = 3};
    const std::vector<uint64_t> halves = hostWords(2 * walk.bursts, 1);

    EXPECT_EQ(inChildProcess([&] {
                  const Simulation simulation("memory_design");
                  writeToMemory(simulation, walk, halves);
                  expectEqual(readFromMemory(simulation, walk), halves);
              }),
              "");
    EXPECT_EQ(readFile(image), imageOf(halves, walk.start, kImageBytes));

    EXPECT_EQ(inChildProcess([&] {
                  const Simulation simulation("memory_design");
                  expectEqual(readFromMemory(simulation, walk), halves);
              }),
              "");
}

TEST(MemoryDesignTest, AnAccessBeyondTheImageEndsThatSimulationAndTheHostsWait) {
    unsetenv("VELRAMFILE");
    unsetenv("VELRAMKEEP");
    setenv("VELRAMSIZE", std::to_string(8 * kBurstBytes).c_str(), 1);

    EXPECT_EQ(inChildProcess([&] {
                  const Simulation failing("memory_design");
                  const Simulation healthy("memory_design");
                  setWalk(failing, kWriter, {.start = 6, .bursts = 4, .perCommand = 2});
                  setWalk(failing, kReader, {});
                  failing.reset();
                  failing.fromHost(0).writeWords(hostWords(8, 2));

                  using Clock = std::chrono::steady_clock;
                  const Clock::time_point deadline = Clock::now() + kDeadline;
                  const auto overdue = [](const void* end) -> int {
                      return Clock::now() > *static_cast<const Clock::time_point*>(end);
                  };
                  const int code = failing.library.vel_tsi_wait_stream_irq_cb(failing.handle(), 0, &deadline, overdue);
                  if (code != VEL_TSI_FAILED) throw std::runtime_error("the wait answered " + std::to_string(code));
                  if (failing.error().find("RAM write-access out of bounds: 768\n") == std::string::npos) {
                      throw std::runtime_error("the error was: " + failing.error());
                  }

                  const Walk walk{.start = 0, .bursts = 8, .perCommand = 4};
                  const std::vector<uint64_t> halves = hostWords(16, 3);
                  writeToMemory(healthy, walk, halves);
                  expectEqual(readFromMemory(healthy, walk), halves);
              }),
              "");
}

}  // namespace
}  // namespace vadarovozu::test
