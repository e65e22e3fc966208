/*
 * Runs the memory test design end to end: words from the host go into a DRAM image and come back
 * through the same simulation or a later one. setWalk() programs the write and read generators,
 * writeToMemory() and readFromMemory() each switch one on and the other off, and expectEqual()
 * throws when the words differ. VELRAMFILE, VELRAMKEEP and VELRAMSIZE choose the image file,
 * whether it outlives the run, and its size in bytes. They stay set in the test process after a
 * test, so each test sets or clears all three before it starts a simulation.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "tests/memory/InChildProcess.h"
#include "tests/memory/SmallFileSystem.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/Simulation.h"

// The memory test design through the C interface, each run of a simulation library in a child process of its own.

namespace vadarovozu::test {
namespace {

// Register addresses at which the write and the read generator begin; setWalk() adds the same
// offsets to both.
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

// Zero bursts switch the generator off. For the reader, the start goes to register 32 + 12 = 44.
// Callers set both generators and then reset the simulation.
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
    // The multiplier is odd, so different sums give different values modulo 2^64. Seeds one apart
    // yield the same sequence shifted by one half, so two such walks still differ at each
    // position.
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = (seed + i) * 0x9E3779B97F4A7C15ULL;
    return halves;
}

/// Each 128-bit word fills the low end of a bus word, two bus words to a burst.
void placeWords(std::string& image, const std::vector<uint64_t>& halves, uint64_t start) {
    for (size_t word = 0; word < halves.size() / 2; ++word) {
        // With start 4, word 3 is the high half of burst 5: (4 + 1) * 96 + 48 = 528.
        const size_t offset = (start + word / 2) * kBurstBytes + word % 2 * kBusWordBytes;
        std::memcpy(&image[offset], &halves[2 * word], 16);
    }
}

// Bytes outside the walk and the upper 32 bytes of each bus word stay zero, so comparing a whole
// file with this checks them too.
std::string imageOf(const std::vector<uint64_t>& halves, uint64_t start, size_t imageBytes) {
    std::string image(imageBytes, '\0');
    placeWords(image, halves, start);
    return image;
}

/// Writes the words into the DRAM, and waits until the last command of the walk has interrupted.
void writeToMemory(const Simulation& simulation, const Walk& walk, const std::vector<uint64_t>& halves) {
    // The registers come first, then the reset, then the words. readFromMemory() resets the
    // simulation again, so it must not follow before the writes are over.
    setWalk(simulation, kWriter, walk);
    setWalk(simulation, kReader, {});
    simulation.reset();
    simulation.fromHost(0).writeWords(halves);
    simulation.waitForInterrupt();
}

// The reset leaves the DRAM as it is, so words written before it can be read. A burst holds 2
// words of 2 halves, so 8 bursts give 32 values.
std::vector<uint64_t> readFromMemory(const Simulation& simulation, const Walk& walk) {
    setWalk(simulation, kWriter, {});
    setWalk(simulation, kReader, walk);
    simulation.reset();
    return simulation.toHost(0).readWords(2 * walk.bursts * 2);
}

// Throws instead of using a gtest assertion, because it runs in child processes and their threads,
// from which a failure travels to the test as text.
void expectEqual(const std::vector<uint64_t>& actual, const std::vector<uint64_t>& expected) {
    if (actual != expected) throw std::runtime_error("the words came back changed");
}

/// The words of a walk, two to a burst, made from `seed`.
std::vector<uint64_t> wordsOf(const Walk& walk, uint64_t seed) {
    return hostWords(2 * walk.bursts, seed);
}

// A child process has its own copy of the environment, so a later call changes nothing for one
// that is already running.
void setImageSize(size_t bursts) {
    setenv("VELRAMSIZE", std::to_string(bursts * kBurstBytes).c_str(), 1);
}

/// Starts `count` simulations at the same moment, and has each write a walk of its own with words of its own and read
/// it back. Throws what went wrong in any of them.
void startTogether(int count, const std::function<Walk(int)>& walkOf, uint64_t seed) {
    std::latch start(count);
    // Each thread writes only its own slot, and the slots are read after the joins, so they need
    // no lock.
    std::vector<std::string> failures(count);
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // An exception that left the thread function would end the whole process, so its text
            // is kept for the caller.
            try {
                const Simulation simulation("memory_design");
                // walkOf runs on several threads and more than once for the same index, so it must
                // give the same walk each time.
                const std::vector<uint64_t> words = wordsOf(walkOf(i), seed + i);
                writeToMemory(simulation, walkOf(i), words);
                expectEqual(readFromMemory(simulation, walkOf(i)), words);
            } catch (const std::exception& error) {
                failures[i] = error.what();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < count; ++i) {
        if (!failures[i].empty()) throw std::runtime_error("simulation " + std::to_string(i) + ": " + failures[i]);
    }
}

TEST(MemoryDesignTest, StreamsIntoTheDramAndBackAndAKeptImageFeedsTheNextRun) {
    const TempDirectory directory;
    const std::string image = directory / "dram";
    constexpr size_t kImageBytes = 32 * kBurstBytes;
    // Named through a link, which leads to a file that the first run makes.
    const std::string link = directory / "link";
    ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
    setenv("VELRAMFILE", link.c_str(), 1);
    setenv("VELRAMKEEP", "1", 1);
    setenv("VELRAMSIZE", std::to_string(kImageBytes).c_str(), 1);
    // Commands of 3, 3 and 2 bursts, as 8 is no multiple of 3. They fill bursts 4 to 11 of the 32.
    const Walk walk{.start = 4, .bursts = 8, .perCommand = 3};
    const std::vector<uint64_t> halves = hostWords(2 * walk.bursts, 1);

    EXPECT_EQ(inChildProcess([&] {
                  const Simulation simulation("memory_design");
                  writeToMemory(simulation, walk, halves);
                  expectEqual(readFromMemory(simulation, walk), halves);
              }),
              "");
    // Reads the link's target directly, which shows that the file was made there and not in place
    // of the link.
    EXPECT_EQ(readFile(image), imageOf(halves, walk.start, kImageBytes));

    // This run writes nothing, so the words can only come from the kept file.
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
                  // Shares the process with the failing simulation and exists before the failure,
                  // so its run below shows that the error stays with the other one.
                  const Simulation healthy("memory_design");
                  // The first command fills bursts 6 and 7, the last of the image. The second
                  // begins at byte 8 * 96 = 768, just past the end, which is the address in the
                  // error.
                  setWalk(failing, kWriter, {.start = 6, .bursts = 4, .perCommand = 2});
                  setWalk(failing, kReader, {});
                  failing.reset();
                  failing.fromHost(0).writeWords(hostWords(8, 2));

                  using Clock = std::chrono::steady_clock;
                  const Clock::time_point deadline = Clock::now() + kDeadline;
                  const auto overdue = [](const void* end) -> int {
                      return Clock::now() > *static_cast<const Clock::time_point*>(end);
                  };
                  // The callback answers 1 once the deadline has passed, to end a wait that the
                  // failure does not end. It reads `deadline` through the pointer, so that
                  // variable must outlive the call.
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

/// Starts a simulation that must fail to start, and returns what it said.
std::string failedStart() {
    const DesignLibrary library("memory_design");
    vel_tsi_handle* handle = nullptr;
    int code = VEL_TSI_OK;
    // The reason for the failure goes to standard error, so the capture spans just this call, and
    // the return code is checked after it.
    std::string said =
        standardErrorOf([&] { code = library.vel_tsi_initialize(&handle, uniqueSimulationName().c_str(), 7); });
    if (code != VEL_TSI_INITIALIZE_FAILED) throw std::runtime_error("the start answered " + std::to_string(code));
    return said;
}

TEST(MemoryDesignTest, AStartThatFailsTakesTheFileItMadeAndLeavesOneThatWasThere) {
    const TempDirectory directory;
    const std::string image = directory / "dram";
    setenv("VELRAMFILE", image.c_str(), 1);
    setenv("VELRAMSIZE", "1000", 1);  // No whole number of bursts.
    // The cast gives both elements one type, which a bare nullptr beside a string literal would
    // not have.
    for (const char* keep : {static_cast<const char*>(nullptr), "1"}) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(testing::Message() << (keep ? "kept, " : "unkept, ") << (existed ? "existing" : "missing"));
            if (keep) {
                setenv("VELRAMKEEP", keep, 1);
            } else {
                unsetenv("VELRAMKEEP");
            }
            if (existed) writeFile(image, "old contents");
            EXPECT_EQ(inChildProcess([&] {
                          const std::string said = failedStart();
                          if (said.find("RAM size must be multiple of burst size (768 bits)") == std::string::npos) {
                              throw std::runtime_error("it said: " + said);
                          }
                      }),
                      "");
            // A file remains only where one was there before the start, whether or not images are
            // kept.
            EXPECT_EQ(std::filesystem::exists(image), existed);
            // Clears the way for the next case; removing a missing file is no error.
            std::filesystem::remove(image);
        }
    }
}

TEST(MemoryDesignTest, ProcessesOnOneKeptImageShareItAndNoneResizesItUnderAnother) {
    const TempDirectory directory;
    const std::string image = directory / "dram";
    setenv("VELRAMFILE", image.c_str(), 1);
    setenv("VELRAMKEEP", "1", 1);
    setImageSize(32);
    const Walk high{.start = 24, .bursts = 8, .perCommand = 4};  // Beyond the end of an image of 16 bursts.
    const Walk low{.start = 0, .bursts = 8, .perCommand = 4};

    // Two gates fix the order: `first` writes and opens `written`, keeps its simulation alive
    // while the other processes try the file, and reads again once `checked` opens.
    Gate written, checked;
    Child first([&] {
        const Simulation simulation("memory_design");
        writeToMemory(simulation, high, wordsOf(high, 1));
        written.open();
        checked.pass();
        // All of it is still there, and what the other process wrote beside it too.
        expectEqual(readFromMemory(simulation, high), wordsOf(high, 1));
        expectEqual(readFromMemory(simulation, low), wordsOf(low, 2));
    });
    written.pass();

    // 16 bursts are 1536 bytes, against the 3072 in use. Cutting the file to that size would take
    // bursts 24 to 31 from the first process.
    setImageSize(16);
    EXPECT_EQ(inChildProcess([&] {
                  const std::string said = failedStart();
                  const std::string expected = "RAM file " + image + " is in use by another simulation with 3072 " +
                                               "bytes, and cannot take the 1536 bytes of this one.";
                  if (said.find(expected) == std::string::npos) throw std::runtime_error("it said: " + said);
              }),
              "");

    setImageSize(32);
    // The same size is accepted while the first process still holds the file. This run finds the
    // high walk and adds the low one, which `first` reads after the gate.
    EXPECT_EQ(inChildProcess([&] {
                  const Simulation simulation("memory_design");
                  expectEqual(readFromMemory(simulation, high), wordsOf(high, 1));
                  writeToMemory(simulation, low, wordsOf(low, 2));
              }),
              "");
    checked.open();
    EXPECT_EQ(first.result(), "");
    EXPECT_EQ(std::filesystem::file_size(image), 32 * kBurstBytes);
}

TEST(MemoryDesignTest, SimulationsThatStartAtOnceEachGetAnImageOfTheirOwn) {
    const TempDirectory directory;
    const std::string image = directory / "dram";
    unsetenv("VELRAMKEEP");
    setImageSize(16);
    // All at the same place, where a shared image would mix their words.
    const auto samePlace = [](int) { return Walk{.start = 2, .bursts = 8, .perCommand = 4}; };

    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "temporary");
        if (named) {
            setenv("VELRAMFILE", image.c_str(), 1);
        } else {
            unsetenv("VELRAMFILE");
        }
        EXPECT_EQ(inChildProcess([&] { startTogether(12, samePlace, 1); }), "");
    }

    // Processes that name one file.
    Gate gate;
    std::vector<std::unique_ptr<Child>> children;
    children.reserve(4);
    for (int p = 0; p < 4; ++p) {
        children.push_back(std::make_unique<Child>([&, p] {
            gate.pass();
            // A walk has 32 halves and the indexes add at most 3, so seeds 100 apart keep the
            // words of the processes from overlapping.
            startTogether(4, samePlace, 100 * p);
        }));
    }
    gate.open();
    for (const std::unique_ptr<Child>& child : children) EXPECT_EQ(child->result(), "");
    EXPECT_TRUE(std::filesystem::is_empty(directory.path())) << "the images leave no file behind";
}

TEST(MemoryDesignTest, ProcessesThatNameOneMissingKeptFileAllWorkOnIt) {
    constexpr int kProcesses = 4;
    constexpr int kSimulations = 8;
    constexpr uint64_t kBurstsEach = 2;
    const TempDirectory directory;
    setenv("VELRAMKEEP", "1", 1);
    setImageSize(kProcesses * kSimulations * kBurstsEach);
    // Gives each simulation two bursts that no other has: simulation 3 of process 2 starts at (2 *
    // 8 + 3) * 2 = 38. Together they fill all 64.
    const auto walkOf = [](int process, int simulation) {
        return Walk{
            .start = (process * kSimulations + simulation) * kBurstsEach, .bursts = kBurstsEach, .perCommand = 1};
    };
    const auto seedOf = [](int process) { return uint64_t{100} * process; };

    // The file is missing when they start.
    const std::string image = directory / "dram";
    setenv("VELRAMFILE", image.c_str(), 1);
    Gate gate;
    std::vector<std::unique_ptr<Child>> children;
    children.reserve(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(std::make_unique<Child>([&, p] {
            const DesignLibrary loaded("memory_design");  // Loaded before, so that they all start at once.
            gate.pass();
            startTogether(
                kSimulations, [&](int s) { return walkOf(p, s); }, seedOf(p));
        }));
    }
    gate.open();
    for (const std::unique_ptr<Child>& child : children) EXPECT_EQ(child->result(), "");

    // One DRAM, which holds what every simulation wrote.
    std::string expected(kProcesses * kSimulations * kBurstsEach * kBurstBytes, '\0');
    for (int p = 0; p < kProcesses; ++p) {
        for (int s = 0; s < kSimulations; ++s) {
            // startTogether() adds the index of the simulation to its seed, so `+ s` is repeated
            // here to get the same words.
            placeWords(expected, wordsOf(walkOf(p, s), seedOf(p) + s), walkOf(p, s).start);
        }
    }
    EXPECT_EQ(readFile(image), expected);
}

/// A file system of 1 MiB over the test's directory, in a child process that mounts it.
class MemoryDesignOnASmallFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { skipWithoutSmallFileSystem(); }
};

TEST_F(MemoryDesignOnASmallFileSystemTest, AFullFileSystemEndsTheSimulationThatNeedsMoreAndNotTheProcess) {
    constexpr size_t kFileSystemBytes = 1 << 20;
    constexpr size_t kRoom = 4 << 10;  // A page, of the pages that the image touches.
    const TempDirectory directory;
    const std::string image = directory / "dram";
    setenv("VELRAMFILE", image.c_str(), 1);
    unsetenv("VELRAMKEEP");
    // 4 MiB / 96 rounds down to 43690 bursts, so the image is nearly four times as large as the
    // file system. The start must still succeed, and only the writes run out of space.
    setImageSize(4 * kFileSystemBytes / kBurstBytes);

    EXPECT_EQ(inChildProcess([&] {
                  // The mount comes before the filler and the simulation, so that both put their
                  // files on the small file system.
                  mountSmallFileSystem(directory.path(), kFileSystemBytes);
                  writeFile(directory / "filler", std::string(kFileSystemBytes - kRoom, 'x'));
                  const Simulation simulation("memory_design");
                  // Into the room and beyond it.
                  const Walk walk{.start = 0, .bursts = 2 * kRoom / kBurstBytes, .perCommand = 8};
                  setWalk(simulation, kWriter, walk);
                  setWalk(simulation, kReader, {});
                  simulation.reset();
                  simulation.fromHost(0).writeWords(wordsOf(walk, 3));

                  using Clock = std::chrono::steady_clock;
                  const Clock::time_point deadline = Clock::now() + kDeadline;
                  const auto overdue = [](const void* end) -> int {
                      return Clock::now() > *static_cast<const Clock::time_point*>(end);
                  };
                  const int code =
                      simulation.library.vel_tsi_wait_stream_irq_cb(simulation.handle(), 0, &deadline, overdue);
                  // Getting an answer here at all shows that the process outlived the failed
                  // write, which ends the simulation and its wait.
                  if (code != VEL_TSI_FAILED) throw std::runtime_error("the wait answered " + std::to_string(code));
                  const std::string expected = "No space for the DRAM image in " + image + ": ";
                  if (simulation.error().find(expected) == std::string::npos) {
                      throw std::runtime_error("the error was: " + simulation.error());
                  }
              }),
              "");
}

}  // namespace
}  // namespace vadarovozu::test
