#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/Simulation.h"

namespace vadarovozu::test {
namespace {

using testing::HasSubstr;
using testing::Not;

/// Random 62-bit words in the raw word format, 8 little-endian bytes each.
std::string rawWords(size_t count) {
    std::mt19937_64 random(count);
    std::string bytes(8 * count, '\0');
    for (size_t i = 0; i < count; ++i) {
        const uint64_t word = random() >> 2;
        std::memcpy(&bytes[8 * i], &word, sizeof word);
    }
    return bytes;
}

TEST(FileCopyTest, ADesignCopiesAFileAndHaltsWithTheCopyComplete) {
    // Pairs of words go through the design; a last word without a partner and a last incomplete word are left out.
    const std::string copied = rawWords(2 * 4000);
    for (const std::string& leftOut : {std::string(), rawWords(1) + "tail"}) {
        const TempDirectory directory;
        writeFile(directory / "input.raw", copied + leftOut);

        const Simulation simulation("filecopy_design", directory.path() + "/");
        EXPECT_THAT(simulation.waitForError(), HasSubstr("All simulation outputs are done."));
        EXPECT_EQ(readFile(directory / "output.raw"), copied) << leftOut.size() << " bytes left out";
    }
}

/// The record design writes each word of its stream from the host to a file: a 64-bit word as two 62-bit chunks.
std::string rawImageOf(const std::vector<uint64_t>& words) {
    std::string bytes;
    for (const uint64_t word : words) {
        const uint64_t chunks[] = {word & ((uint64_t{1} << 62) - 1), word >> 62};
        bytes.append(reinterpret_cast<const char*>(chunks), sizeof chunks);
    }
    return bytes;
}

/// How a simulation of the record design ends, and what its file holds then.
struct Ending {
    const char* what;
    bool diskIsFull;
    bool byTheHost;  ///< A call of the host fails, rather than a cycle.
};

TEST(FileCopyTest, AFailureOfTheSimulationOrOfItsHostWritesOutEveryWordThatReachedTheSink) {
    const Ending endings[] = {
        {"a cycle fails", false, false},
        {"a cycle fails and the disk is full", true, false},
        {"a call of the host fails", false, true},
    };
    std::vector<uint64_t> words(100);
    std::iota(words.begin(), words.end(), uint64_t{0xFFFF'FFFF'FFFF'FF00});
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        const std::string name = uniqueSimulationName();
        const std::string output = std::filesystem::temp_directory_path() / (name + "output.raw");
        const std::unique_ptr<const char, decltype([](const char* path) { unlink(path); })> removed(output.c_str());
        if (ending.diskIsFull) {
            ASSERT_EQ(symlink("/dev/full", output.c_str()), 0);
        }

        const Simulation simulation("record_design", name);
        const HostStream stream = simulation.fromHost(0);
        stream.writeWords(words);
        ASSERT_TRUE(eventually([&] { return stream.bytesHeld() == 0; }));
        // Every start of the simulation runs a cycle, which delivers the last word.
        simulation.readElement(0);

        std::string failure = "Failed to get data available for shared FIFO";
        if (ending.byTheHost) {
            char value[8];
            EXPECT_EQ(simulation.library.vel_tsi_get_sim_parameter(simulation.handle(), "speed", value, sizeof value),
                      VEL_TSI_FAILED);
            failure = "Simulation parameter 'speed' not found";
        } else {
            // The source meets the abort in its next cycle.
            ASSERT_EQ(simulation.library.vel_shared_fifo_abort(stream.region()), 0);
        }
        const std::string writeError = "Then the buffered output failed: Error writing to file '" + output + "'.";
        if (ending.diskIsFull) {
            EXPECT_THAT(simulation.waitForError(), AllOf(HasSubstr(failure), HasSubstr(writeError)));
        } else {
            EXPECT_THAT(simulation.waitForError(), AllOf(HasSubstr(failure), Not(HasSubstr(writeError))));
            const std::string written = readFile(output);
            EXPECT_EQ(written.size(), 16 * words.size());
            EXPECT_TRUE(written == rawImageOf(words));
        }
    }
}

TEST(FileCopyTest, AFullDiskAtTheHaltEndsTheSimulationWithTheWriteError) {
    const TempDirectory directory;
    writeFile(directory / "input.raw", rawWords(2));
    ASSERT_EQ(symlink("/dev/full", (directory / "output.raw").c_str()), 0);

    const Simulation simulation("filecopy_design", directory.path() + "/");
    EXPECT_THAT(simulation.waitForError(),
                AllOf(HasSubstr("Error writing to file '" + (directory / "output.raw") + "'."),
                      Not(HasSubstr("All simulation outputs are done."))));
}

}  // namespace
}  // namespace vadarovozu::test
