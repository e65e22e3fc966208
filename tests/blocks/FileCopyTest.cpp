#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include <gmock/gmock.h>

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
