/*
 * Checks the file-reading source and the file-writing sink against real files in a temporary
 * directory, comparing words, cycles and bytes. The input file has to exist first, because the
 * source opens and reads it while being constructed. The source is either pulled by a collector or
 * feeds the sink through a FIFO that turns pulling into pushing. The sink buffers what it is
 * given, so it is flushed before its words are compared with the file.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "blocks/Fifos.h"
#include "blocks/FileSink.h"
#include "blocks/FileSource.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAre;

/// The bytes 1, 2, 3 and so on.
std::string countingBytes(size_t count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(i + 1);
    return bytes;
}

// A failed assertion leaves this helper but not the test that called it. The stream closes on
// return, so the words are in the file before a source opens it.
void writeWords(const std::string& path, const std::vector<Data>& words) {
    std::ofstream file(path, std::ios::binary);
    for (const Data& word : words) ASSERT_TRUE(word.writeBinary(file));
}

/// A file source, and a collector that pulls whenever it can.
struct SourceRig : TestDesign {
    // The base is built before the members, so add() already works in their initialisers.
    SourceRig(const std::string& path, unsigned width)
        : source(add<FilePullSource>("source", path, width)), collector(add<PullCollector>()) {
        collector.connectPullInput(0, source, 0);
    }

    FilePullSource& source;
    PullCollector& collector;
};

TEST(FilePullSourceTest, OffersAWholeWordInEachCycleThenIsEmptyAndDoneForGood) {
    // A 63-bit word needs two 62-bit chunks, or 16 bytes, so 20 bytes hold one word and the 4
    // spare bytes are dropped. A 125-bit word needs three chunks, or 24 bytes: 16 bytes give
    // nothing, 48 give two.
    const struct {
        size_t bytes;
        unsigned width;
        size_t words;  // Each takes 8 bytes for every 62 bits or part of them.
    } cases[] = {
        {0, 32, 0}, {20, 32, 2}, {20, 62, 2}, {20, 63, 1}, {20, 64, 1}, {16, 124, 1}, {16, 125, 0}, {48, 125, 2},
    };
    const TempDirectory directory;
    for (const auto& c : cases) {
        writeFile(directory / "in", countingBytes(c.bytes));
        SourceRig rig(directory / "in", c.width);
        EXPECT_EQ(rig.source.isPullOutputDone(0), c.words == 0);
        // The three extra cycles would show a word that came late or twice, and the checks after
        // them show that the source stays done.
        rig.step(c.words + 3);
        EXPECT_EQ(rig.collector.words.size(), c.words) << c.bytes << " bytes of " << c.width << "-bit words";
        for (size_t i = 0; i < rig.collector.cycles.size(); ++i) EXPECT_EQ(rig.collector.cycles[i], i);
        EXPECT_TRUE(rig.source.isPullOutputEmpty(0) && rig.source.isPullOutputDone(0));
    }
}

TEST(FilePullSourceTest, ReadsTheLowBitsOfEachWordAndStartsAgainAtAReset) {
    const TempDirectory directory;
    writeFile(directory / "in", countingBytes(20));
    SourceRig rig(directory / "in", 32);
    rig.step(3);
    rig.reset();
    rig.step(3);
    // Each 32-bit word uses up 8 bytes, of which the upper 4 are skipped, so the second starts at
    // byte 9. The collector keeps its words over the reset, hence the same pair twice.
    EXPECT_THAT(rig.collector.values(), ElementsAre(0x04030201, 0x0C0B0A09, 0x04030201, 0x0C0B0A09));
}

TEST(FilePullSourceTest, FailsForAFileThatItCannotOpenOrRead) {
    const TempDirectory directory;
    EXPECT_FAILS(FilePullSource("source", directory / "missing", 8),
                 "Error opening '" + (directory / "missing") + "' file for read.");
    // A directory opens, but every read of it fails: that is no empty file.
    EXPECT_FAILS(FilePullSource("source", directory.path(), 8), "Error reading from file '" + directory.path() + "'.");
}

TEST(FilePushSinkTest, CopiesAFileWordForWordAndIsDoneOnceItHasTheLastWord) {
    const TempDirectory directory;
    // These widths lie around the chunk size: 62 bits just fill one chunk, 63 spill into a second
    // and 130 need a third.
    for (const unsigned width : {8U, 62U, 63U, 130U}) {
        writeWords(directory / "in", randomWords(width, 50, width));
        TestDesign design;
        auto& source = design.add<FilePullSource>("source", directory / "in", width);
        auto& fifo = design.add<FifoPullToPushSync>("fifo", false, 2, width);
        // A termination count of 0 is never reached, so the sink can be done only through the end
        // of the stream.
        auto& sink = design.add<FilePushSink>("sink", directory / "out", width, 0);
        fifo.connectPullInput(0, source, 0);
        fifo.connectPushOutput(0, sink, 0);

        ASSERT_TRUE(design.stepUntil([&] { return sink.isDone(); }));
        sink.flushOutput();
        EXPECT_EQ(readFile(directory / "out"), readFile(directory / "in")) << width << "-bit words";
    }
}

// With a count of 3, the words 0 and 1 come before the reset and word 2 is the third, so the mark
// appears there and stays. Zero and negative counts are never reached.
TEST(FilePushSinkTest, CountsItsWordsAcrossResetsWhileEachResetEmptiesTheFile) {
    const struct {
        int terminationCount;
        const char* reached;  // After each of five words.
    } cases[] = {{3, "..###"}, {1, "#####"}, {0, "....."}, {-2, "....."}};
    const TempDirectory directory;
    for (const auto& c : cases) {
        FilePushSink sink("sink", directory / "out", 8, c.terminationCount);
        std::string reached;
        for (uint64_t i = 0; i < 5; ++i) {
            if (i == 2) {
                sink.reset();
                EXPECT_EQ(readFile(directory / "out"), "");
            }
            sink.pushInput(0, Data(8, i));
            reached += sink.isTerminationCountReached() ? '#' : '.';
        }
        EXPECT_EQ(reached, c.reached) << "count " << c.terminationCount;
        sink.flushOutput();
        // The length must be given, as the literal would otherwise end at its first zero byte.
        // Words 2, 3 and 4 came after the reset and take 8 bytes each.
        EXPECT_EQ(readFile(directory / "out"), std::string("\2\0\0\0\0\0\0\0\3\0\0\0\0\0\0\0\4\0\0\0\0\0\0\0", 24));
    }
}

TEST(FilePushSinkTest, RefusesWordsOfAnotherWidthAndFilesThatItCannotWrite) {
    const TempDirectory directory;
    FilePushSink sink("sink", directory / "out", 32, 0);
    EXPECT_FAILS(sink.pushInput(0, Data(33)),
                 "Unexpected word size when writing to file '" + (directory / "out") + "'.");
    EXPECT_FAILS(FilePushSink("sink", directory / "no/out", 8, 0),
                 "Error opening '" + (directory / "no/out") + "' file for write.");

    // A full disk shows when the buffer is written out, be it at a flush or once enough words have come.
    FilePushSink full("sink", "/dev/full", 8, 0);
    // This succeeds because the word is still in the buffer; the device refuses it only at the
    // flush.
    full.pushInput(0, Data(8, 1));
    EXPECT_FAILS(full.flushOutput(), "Error writing to file '/dev/full'.");
    FilePushSink filling("sink", "/dev/full", 8, 0);
    EXPECT_FAILS(
        [&] {
            // There is no flush here, so the error has to come out of pushInput itself. A million
            // words make 8 MB, meant to be far more than the buffer takes.
            for (int i = 0; i < 1'000'000; ++i) filling.pushInput(0, Data(8, 1));
        }(),
        "Error writing to file '/dev/full'.");
}

}  // namespace
}  // namespace vadarovozu::test
