/*
 * Follows debug text from a block's named streams to standard output, files, a backup or a socket.
 * Text passed to write() waits until finishCycle(), which sorts it by key and sends it out; a
 * reset drops what is still waiting. The design holds the default and backup targets, while the
 * dump directory belongs to the block's streams. The last test leaves the blocks aside and checks
 * that a descriptor stream carries on after interrupted sends.
 */
#include <pthread.h>
#include <sys/socket.h>

#include <csignal>
#include <thread>

#include <gmock/gmock.h>

#include "core/DebugStreams.h"
#include "core/DescriptorStream.h"
#include "core/FileDescriptor.h"
#include "tests/core/ProbeBlock.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

struct SocketPair {
    SocketPair() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ours = FileDescriptor(ends[0]);
        peer = FileDescriptor(ends[1]);
    }

    std::string receive(int flags) const {
        std::string bytes(4096, '\0');
        // An error (-1) and the end of the stream (0) both give an empty string, and one call
        // returns 4096 bytes at most.
        bytes.resize(std::max<ssize_t>(recv(peer.get(), bytes.data(), bytes.size(), flags), 0));
        return bytes;
    }

    FileDescriptor ours;
    FileDescriptor peer;
};

class DebugStreamsTest : public testing::Test {
protected:
    void cycleWith(const std::string& stream, const std::string& text) {
        streams.write(stream, 0, text);
        streams.finishCycle();
    }

    // Declared before the design, so it is destroyed after the design and the streams that write
    // into it.
    const TempDirectory directory;
    const std::string output = directory / "output";
    const std::string streamFile = directory / "debug_printf_K_s.txt";
    TestDesign design;
    DebugStreams& streams = design.add<ProbeBlock>("K").getDebugStreams();
};

TEST_F(DebugStreamsTest, TextLeavesAtTheEndOfItsCycleByKeyAndThenInOrder) {
    // Key -2 goes first, and the two texts with key 5 keep the order in which they were written,
    // whatever their streams: "a", "c", "b".
    streams.write("s", 5, "c");
    streams.write("t", -2, "a");
    streams.write("", 5, "b");
    // A flush in mid-cycle must not release text, since a smaller key may still follow.
    EXPECT_EQ(standardOutputOf([&] { streams.flush(); }), "");
    EXPECT_EQ(standardOutputOf([&] { streams.finishCycle(); }), "acb");
    EXPECT_EQ(standardOutputOf([&] { cycleWith("s", "d"); }), "d");
}

TEST_F(DebugStreamsTest, TextWrittenStraightToAStreamIsOutByTheEndOfTheCycleToo) {
    design.redirectDefaultDebugStream(output);
    streams.finishCycle();
    streams.getDefaultDebugOStream() << "direct";
    // Nothing went through write() in this cycle, yet the stream has to be flushed for the file to
    // hold the text.
    streams.finishCycle();
    EXPECT_EQ(readFile(output), "direct");
}

TEST_F(DebugStreamsTest, NamedStreamsAreAppendedToFilesThatStayOpenUntilAReset) {
    const TempDirectory later;
    writeFile(output, "old");
    writeFile(streamFile, "old");
    design.redirectDefaultDebugStream(output);
    streams.setDumpDirectory(directory.path());
    cycleWith("s", "1");
    cycleWith("", "2");
    // The file for "s" is open already, so "3" still goes to the first directory. The new one
    // takes effect when the stream is opened again after the reset.
    streams.setDumpDirectory(later.path());
    cycleWith("s", "3");
    streams.write("s", 0, "dropped");
    streams.reset();
    cycleWith("s", "4");

    EXPECT_EQ(readFile(streamFile), "old13");
    // The default output starts its file afresh, so "old" is gone here, while the named stream has
    // appended to its own.
    EXPECT_EQ(readFile(output), "2");
    EXPECT_EQ(readFile(later / "debug_printf_K_s.txt"), "4");
}

TEST_F(DebugStreamsTest, WithTheBackupOnEveryTextGoesToTwoPlaces) {
    const std::string backup = directory / "backup";
    EXPECT_EQ(standardOutputOf([&] {
                  design.redirectDebugBackup(backup);
                  design.redirectDefaultDebugStream(output);
              }),
              "Will write backup debug output to file: " + backup + "\nWill write debug output to: " + output + "\n");
    cycleWith("s", "1");
    streams.setDumpDirectory(directory.path());
    // With a dump directory the named file takes the place of the backup as the second target, so
    // "2" is missing from the backup.
    cycleWith("s", "2");

    EXPECT_EQ(readFile(output), "12");
    EXPECT_EQ(readFile(backup), "1");
    EXPECT_EQ(readFile(streamFile), "2");
}

TEST_F(DebugStreamsTest, FilesThatWillNotOpenAreReportedAndNoTextIsLost) {
    const std::string missing = directory / "missing";
    const std::string refusal = "Cannot open debug output file '" + missing + "/f': No such file or directory";
    design.redirectDefaultDebugStream(output);
    // A refused redirection must leave the earlier target in use; the texts "1" and "2" below
    // still arrive there.
    EXPECT_FAILS(design.redirectDefaultDebugStream(missing + "/f"), refusal);
    EXPECT_FAILS(design.redirectDebugBackup(missing + "/f"), refusal);
    EXPECT_FALSE(design.isDebugBackupEnabled());

    streams.setDumpDirectory(missing);
    // The failed open is reported once for the two cycles, and both texts fall back to the default
    // output.
    EXPECT_EQ(standardErrorOf([&] {
                  cycleWith("s", "1");
                  cycleWith("s", "2");
              }),
              "Cannot open debug printf file '" + missing + "/debug_printf_K_s.txt': No such file or directory\n");
    // Setting a directory makes the stream try its file again. Once that is open, "3" no longer
    // goes to the default output.
    streams.setDumpDirectory(directory.path());
    cycleWith("s", "3");

    EXPECT_EQ(readFile(output), "12");
    EXPECT_EQ(readFile(streamFile), "3");
}

TEST_F(DebugStreamsTest, ASocketGetsTheTextAndMayGoAway) {
    SocketPair sockets;
    EXPECT_EQ(standardOutputOf([&] { design.redirectDefaultDebugStream(sockets.ours.get()); }),
              "Will write debug output to file descriptor: " + std::to_string(sockets.ours.get()) + "\n");
    cycleWith("s", "text");
    // As a signed char, 0xFF equals -1, the usual end-of-file value, and must still be sent as a
    // byte. It also has to arrive without a flush.
    streams.getDefaultDebugOStream().put('\xFF');
    EXPECT_EQ(sockets.receive(MSG_DONTWAIT), "text\xFF");

    sockets.peer = FileDescriptor();
    // Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the
    // process. Here the stream just has to go bad.
    cycleWith("s", "lost");
    EXPECT_FALSE(streams.getDefaultDebugOStream().good());
}

TEST_F(DebugStreamsTest, NeedABlockThatBelongsToADesign) {
    DebugStreams blockless(nullptr, "K");
    EXPECT_FAILS(blockless.flush(), "No default debug output stream available.");
    EXPECT_FAILS(blockless.getDebugBackupOStream(), "No default debug backup stream available.");
    EXPECT_FAILS(ProbeBlock().getDebugStreams().finishCycle(), "No default debug output stream available.");
}

TEST(DescriptorStreamTest, ASendThatSignalsCutShortIsContinued) {
    struct sigaction interrupting {};
    struct sigaction before {};
    // A handler that does nothing is needed, because an ignored signal interrupts no call. Without
    // SA_RESTART in the flags, a blocked send returns early.
    interrupting.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &before), 0);

    const SocketPair sockets;
    std::string text;
    // This is meant to be more than the socket takes at once, so that the sender blocks. Counting
    // numbers make a lost or repeated piece visible.
    for (int i = 0; text.size() < 2'000'000; ++i) text += std::to_string(i);

    std::string received;
    // pthread_self() is evaluated here, on the writing thread, so the signals hit the sender and
    // not the reader.
    std::thread reader([&, writer = pthread_self()] {
        for (std::string bytes; !(bytes = sockets.receive(0)).empty(); received += bytes) pthread_kill(writer, SIGUSR1);
    });
    EXPECT_TRUE(fdostream(sockets.ours.get()) << text);
    // Gives the reader an empty read, which ends its loop; without it the join would wait forever.
    shutdown(sockets.ours.get(), SHUT_WR);
    reader.join();

    EXPECT_TRUE(received == text);
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
}  // namespace vadarovozu::test
