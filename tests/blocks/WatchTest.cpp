/*
 * Checks the CSV files that a WatchSync writes: one line for each complete set of input values,
 * with the constants added. The WatchTest fixture drives the watch by hand, with deliver() playing
 * both the blocks that push values and the end of each cycle, while the tests enable, disable or
 * reset the watch in between and read the file. The last test runs a watch under a
 * ManagerDesignRunnerSync and switches it from the host's side at the same time.
 */
#include <atomic>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>

#include "blocks/Watch.h"
#include "core/ManagerDesignRunnerSync.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

/// Marks its fields, so that a file shows which writer made them.
class TaggedWriter : public DataWriter {
public:
    explicit TaggedWriter(const char* tag) : m_tag(tag) {}
    void write(const Data& value, std::ostream& out) override { out << m_tag << value.toUInt64(); }
    void header(const std::string& column, std::ostream& out) override { out << m_tag << column; }

private:
    const char* m_tag;
};

DataWriterPtr writer(const char* tag = "") {
    return std::make_shared<TaggedWriter>(tag);
}

/// A watch with the inputs a and b, and a constant between them in port order.
class WatchTest : public ::testing::Test {
protected:
    static constexpr const char* kHeader = "aA,bB,cC\n";

    /// Delivers values as the first phase of a cycle does: "b2" is a 2 for input b. Each space ends a cycle.
    void deliver(const std::string& script) {
        for (size_t i = 0; i < script.size(); ++i) {
            if (script[i] == ' ') {
                // The watch reports no activity of its own, even in a cycle that got values.
                EXPECT_FALSE(watch.runCycle());
            } else {
                // Any letter but a and b means the constant's port, which some tests address on
                // purpose. A script without a final space leaves its cycle open for the next call.
                const t_port_number port = script[i] == 'a' ? a : script[i] == 'b' ? b : c;
                watch.pushInput(port, Data(70, script[++i] - '0'));
            }
        }
    }

    std::string path() const { return directory / "watch_k_probe.csv"; }
    // The file must exist and begin with the headings: substr() throws if it is shorter than they
    // are.
    std::string lines() const { return readFile(path()).substr(std::string(kHeader).size()); }

    // Declared before the watch, so the directory outlives it when the fixture is destroyed.
    TempDirectory directory;
    WatchSync watch{"watch", "k", "probe"};
    // Members are initialised in the order of declaration, which registers c between a and b. The
    // heading still puts it last.
    const t_port_number a = watch.addInput("in_a", "A", writer("a"));
    const t_port_number c = watch.addConstant("in_c", "C", writer("c"), Data(8, 9));
    const t_port_number b = watch.addInput("in_b", "B", writer("b"));
};

TEST_F(WatchTest, WritesALinePerSetWithInputsBeforeConstantsHoweverTheValuesArrive) {
    watch.enable(directory.path());
    EXPECT_EQ(readFile(path()), kHeader);
    // The set of a5 and b6 is spread over cycles with two empty ones between, and completes when
    // a5 arrives. The a7 at the end has no partner and gets no line.
    deliver("a1b2 b4a3 b6   a5 a7 ");
    EXPECT_EQ(lines(), "a1,b2,c9\na3,b4,c9\na5,b6,c9\n");
    EXPECT_FALSE(watch.isPushInputStalled(a));
}

TEST_F(WatchTest, DropsValuesWhileDisabledAndAppendsWithoutHeadingsAfterwards) {
    // While disabled, even a value for the constant's port and a lone a are dropped without an
    // error.
    deliver("a0b0 c0 a0 ");
    watch.flush();
    watch.disable();
    EXPECT_FALSE(std::filesystem::exists(path()));

    watch.enable(directory.path());
    deliver("a1b1 a2 ");
    watch.disable();
    // The a2 left from before the disabling is not paired with this b2, nor with the b4 that comes
    // after the next enabling.
    deliver("b2 a3b3 ");
    watch.enable(directory.path());
    deliver("a4b4 ");
    EXPECT_EQ(readFile(path()), std::string(kHeader) + "a1,b1,c9\na4,b4,c9\n");

    const TempDirectory other;
    // The watch changes files without being disabled first, and the new file gets its own
    // headings.
    watch.enable(other.path());
    deliver("a5b5 ");
    EXPECT_EQ(readFile(other / "watch_k_probe.csv"), std::string(kHeader) + "a5,b5,c9\n");
    EXPECT_EQ(lines(), "a1,b1,c9\na4,b4,c9\n");
}

TEST_F(WatchTest, EnablingInTheMiddleOfACycleSkipsWhatIsLeftOfIt) {
    deliver("a1");
    watch.enable(directory.path());
    deliver("b1 a2b2 a3");
    watch.enable(directory.path());
    // The set a4b4 is complete before the next enabling, so it keeps its line although its cycle
    // is still open.
    deliver("b3 a4b4");
    watch.enable(directory.path());
    deliver(" a5b5 ");
    EXPECT_EQ(lines(), "a2,b2,c9\na4,b4,c9\na5,b5,c9\n");
}

TEST_F(WatchTest, AWindowCountsTheSetsSeenWhileEnabledSinceTheLastReset) {
    watch.restrict_("probe", 3, 4);
    // Names another watch, so it leaves this one's window of sets 3 to 4 alone.
    watch.restrict_("another", 1, 1);
    deliver("a0b0 ");
    watch.enable(directory.path());
    deliver("a1b1 a2 a2 ");  // Outside the window, even a faulty set passes.
    // Enabling again does not restart the count: a1b1 was set 1, the two a2 made set 2, and a3b3
    // is set 3.
    watch.enable(directory.path());
    deliver("a3b3 a4b4 a5b5 a6 ");
    EXPECT_EQ(lines(), "a3,b3,c9\na4,b4,c9\n");

    watch.reset();
    // The count starts anew, but b6 still completes the set that a6 began. Sets 6, 7 and 8 now
    // count as 1, 2 and 3, and only the third falls in the window.
    deliver("b6 a7b7 a8b8 ");
    EXPECT_EQ(lines(), "a3,b3,c9\na4,b4,c9\na8,b8,c9\n");
}

TEST_F(WatchTest, RefusesMisuse) {
    watch.enable(directory.path());
    EXPECT_FAILS(watch.addInput("x", "X", writer()),
                 "Watch error: can't add inputs while the watch block is enabled.Was trying to add input 'x'.");
    EXPECT_FAILS(watch.addConstant("y", "Y", writer(), Data(1)),
                 "Watch error: can't add constants while the watch block is enabled.Was trying to add constant 'y'.");
    EXPECT_FAILS(deliver("c1"), "Watch error: Input 'in_c' doesn't exist.");
    EXPECT_FAILS(deliver("b1 b2"), "Watch error: Input 'in_b' set twice in what seems to be one cycle.");
    EXPECT_EQ(lines(), "b1,");
}

TEST_F(WatchTest, AFileThatCannotBeOpenedFailsAndLeavesTheWatchDisabled) {
    watch.enable(directory.path());
    EXPECT_FAILS(watch.enable(directory / "missing"),
                 "Watch error: can't open '" + directory / "missing/watch_k_probe.csv': No such file or directory");
    // The failed call has also ended the earlier enabling: the set is dropped, and c1 raises no
    // error.
    deliver("a1b1 c1 ");
    EXPECT_EQ(lines(), "");

    watch.enable(directory.path());
    deliver("a2b2 ");
    EXPECT_EQ(lines(), "a2,b2,c9\n");
}

TEST_F(WatchTest, AFullDiskIsReportedOncePerEnabling) {
    // The device opens normally and refuses what is written, so enabling succeeds and the error
    // comes later.
    std::filesystem::create_symlink("/dev/full", path());
    for (int round = 0; round < 2; ++round) {
        const std::string errors = standardErrorOf([&] {
            watch.enable(directory.path());
            deliver("a1b1 a2b2 ");
            watch.flush();
            watch.disable();
        });
        // Two sets, a flush and the disabling give one message between them, and enabling again
        // allows the next.
        EXPECT_EQ(errors, "Watch error: can't write to '" + path() + "': No space left on device\n");
    }
}

/// Pushes the number of the cycle on each of its outputs.
class CycleNumbers : public PushSourceSync {
public:
    CycleNumbers() : ManagerBlockSync("numbers") {}
    void reset() override {}

    bool runCycle() override {
        const Data number(64, ++cycle);
        // Each output gets the same number, so a line with differing fields would mix two cycles.
        for (const auto& connection : *this) pushOutput(connection->sourcePort, number);
        return true;
    }

    // Atomic because the test reads it while the runner is running the block.
    std::atomic<uint64_t> cycle = 0;
};

TEST(WatchThreadTest, EveryLineComesFromOneCycleWhileTheHostSwitchesARunningWatch) {
    constexpr int kInputs = 8;
    const TempDirectory directory;
    TestDesign design;
    auto& numbers = design.add<CycleNumbers>();
    auto& watch = design.add<WatchSync>("watch", "k", "probe");
    for (int i = 0; i < kInputs; ++i) {
        const std::string name = std::to_string(i);
        numbers.connectPushOutput(numbers.registerPushOutput(name), watch, watch.addInput(name, "x", writer()));
    }

    ManagerDesignRunnerSync runner(design);
    for (int round = 0; round < 50; ++round) {
        watch.enable(directory.path());
        // The start is read once, when the lambda is made. Waiting for more than three further
        // cycles leaves time for a whole one with the watch enabled.
        ASSERT_TRUE(eventually([&, start = numbers.cycle.load()] { return numbers.cycle > start + 3; }));
        watch.flush();
        // Odd rounds leave the watch on, so the next round enables one that is already running.
        if (round % 2 == 0) watch.disable();
    }
    runner.shutdown();

    std::istringstream file(readFile(directory / "watch_k_probe.csv"));
    int lineCount = 0;
    for (std::string line; std::getline(file, line); ++lineCount) {
        const std::string field = line.substr(0, line.find(','));
        std::string expected = field;
        for (int i = 1; i < kInputs; ++i) expected.append(",").append(field);
        ASSERT_EQ(line, expected);
    }
    // The headings count as a line too, and pass the check above as eight equal x. More than 50
    // thus means at least 50 lines of values, one for each round on average.
    EXPECT_GT(lineCount, 50);
}

}  // namespace
}  // namespace vadarovozu::test
