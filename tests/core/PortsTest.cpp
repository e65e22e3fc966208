/*
 * Runs push and pull links between small feeder and collector blocks cycle by cycle, and checks
 * when a word arrives and which misuse fails with which message. A pushed word rests in its link
 * until the next update, which delivers it and then samples the sink's stall. A pull takes the
 * source's word at once, and the source is told at the next update. What a block sees as stalled
 * or empty is that sample, not the other side's present state. The expected cycle numbers
 * therefore rest on delivery before sampling and on push links being updated before pull links.
 */
#include <atomic>
#include <thread>
#include <typeinfo>
#include <utility>

#include <gmock/gmock.h>

#include "tests/support/Failure.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// The blocks belong to `design` and are held by reference, so `design` has to stay the first
// member. The link exists before a test body starts, which is why tests here can also provoke the
// failures of a second connection.
struct PushLinkTest : testing::Test {
    TestDesign design;
    PushFeeder& source = design.add<PushFeeder>();
    PushCollector& sink = design.add<PushCollector>();
    const t_connection_handle link = source.connectPushOutput("out", sink, "in");
};

// The mirror of the push fixture: here the sink makes the connection and names its own input
// first, then the source's output.
struct PullLinkTest : testing::Test {
    TestDesign design;
    PullFeeder& source = design.add<PullFeeder>();
    PullCollector& sink = design.add<PullCollector>();
    const t_connection_handle link = sink.connectPullInput("in", source, "out");
};

TEST_F(PushLinkTest, DeliversOneCycleLaterAndEvenIntoAStallThatBeganMeanwhile) {
    source.feed(wordsOf(8, {1, 2, 3}));
    sink.pauses = pausesAt(".##.");

    EXPECT_TRUE(design.step(6));
    EXPECT_FALSE(design.step());
    EXPECT_THAT(sink.values(), ElementsAre(1, 2, 3));
    // Word 1 is pushed in cycle 0 and lands in cycle 1 although the sink pauses then. The pauses
    // in cycles 1 and 2 keep the source stalled, so word 2 leaves in cycle 3 and lands in 4, and
    // word 3 lands in 5. That is the sixth and last cycle in which anything moves.
    EXPECT_THAT(sink.cycles, ElementsAre(1, 4, 5));
}

/// Holds one word for a cycle, and is stalled while it does.
struct OneSlot : PushCollector {
    // `ManagerBlockSync` is a virtual base, so the most derived block has to construct it and give
    // the name itself.
    OneSlot() : ManagerBlockSync("sink") {}
    bool isPushInputStalled(t_port_number) const override { return holding; }
    void pushInput(t_port_number input, const Data& word) override {
        PushCollector::pushInput(input, word);
        // Set during delivery, so a stall sampled after it already sees the slot taken.
        holding = true;
    }
    // Reads the flag and clears it in one step, which frees the slot for the sample of the next
    // cycle.
    bool transfer() override { return !std::exchange(holding, false); }

    bool holding = false;
};

/// The same with an input that is only a one-word queue, which the link fills itself; the block empties it when it
/// runs.
struct QueuedSlot : PushCollector {
    QueuedSlot() : ManagerBlockSync("sink") {
        // Raised here so that the test can tell from its later value that the queue was really
        // filled through the link.
        queue.filling().clearedByWords = true;
        queueInputIn(typeid(QueuedSlot), 0, intake);
    }
    bool isPushInputStalled(t_port_number) const override { return intake.isStalled(); }
    void pushInput(t_port_number, const Data& word) override { intake.put(word); }
    bool transfer() override {
        if (queue.isEmpty()) return false;
        collect(queue.remove());
        return true;
    }

    // `intake` is built on `queue`, so the queue must be declared before it.
    Fifo queue{1, 8};
    QueueInput intake{queue};
};

// Runs the same three words into either kind of sink, so that both can be held to the same cycles.
// The sink returned belongs to `design`, which the caller must keep alive while reading it.
template <class Sink>
Sink& sendThreeWordsTo(TestDesign& design) {
    auto& source = design.add<PushFeeder>("source", wordsOf(8, {1, 2, 3}));
    auto& sink = design.add<Sink>();
    source.connectPushOutput(0, sink, 0);
    design.step(8);
    return sink;
}

TEST(PushLinkOrderTest, SamplesTheStallOnlyOnceTheWordIsDelivered) {
    TestDesign throughTheSink;
    // Word 1 lands in cycle 1 and fills the slot, and the sample taken after it stalls the source
    // for that cycle. The block frees the slot in cycle 1, word 2 leaves in cycle 2 and lands in
    // 3, and word 3 lands in 5. A sample taken before the delivery would let word 2 leave in cycle
    // 1, into a slot still in use.
    EXPECT_THAT(sendThreeWordsTo<OneSlot>(throughTheSink).cycles, ElementsAre(1, 3, 5));

    TestDesign intoAQueue;
    const QueuedSlot& queued = sendThreeWordsTo<QueuedSlot>(intoAQueue);
    EXPECT_THAT(queued.values(), ElementsAre(1, 2, 3));
    EXPECT_THAT(queued.cycles, ElementsAre(1, 3, 5));
    EXPECT_FALSE(queued.queue.filling().clearedByWords);
}

/// A collector whose second input only queues, while its first is an ordinary one.
struct QueuedSecondInput : PushCollector {
    // The base class has registered its own input by the time `queued` is initialised, so this one
    // gets the later port number. The constructor's body may use `intake` because the members are
    // complete by then.
    QueuedSecondInput() : ManagerBlockSync("sink"), queued(registerPushInput("queued")) {
        queueInputIn(typeid(QueuedSecondInput), queued, intake);
    }
    bool isPushInputStalled(t_port_number input) const override {
        // Both overrides must split on the same port: a stall answered for the wrong input would
        // let a word into a full queue or hold back the ordinary input.
        return input == queued ? intake.isStalled() : PushCollector::isPushInputStalled(input);
    }
    void pushInput(t_port_number input, const Data& word) override {
        if (input == queued) {
            intake.put(word);
        } else {
            PushCollector::pushInput(input, word);
        }
    }

    const t_port_number queued;
    Fifo queue{2, 8};
    QueueInput intake{queue};
};

TEST(PushLinkOrderTest, ALinkIntoAnInputBeforeAQueuedOneCallsTheBlockAndLeavesEverySimulationsLinksApart) {
    // Each thread's design is its own, and the two connect at once, with nothing between them that orders what they
    // do: the thread sanitizer sees any state that their links share and write.
    std::atomic<int> built = 0;
    const auto sendThreeWords = [&built] {
        TestDesign design;
        auto& source = design.add<PushFeeder>("source", wordsOf(8, {1, 2, 3}));
        auto& sink = design.add<QueuedSecondInput>();
        // Relaxed operations only count the threads in. A stronger order would create a
        // happens-before relation between them and could hide a race from the sanitizer.
        built.fetch_add(1, std::memory_order_relaxed);
        while (built.load(std::memory_order_relaxed) < 2) std::this_thread::yield();
        // The handle carries a plain pointer and owns nothing, so `link` may be read only while
        // the connected blocks live.
        const auto& link = *static_cast<PushSync::PushConnection*>(source.connectPushOutput(0, sink, 0).connection);
        design.step(8);
        // Only input 0 is connected, so the words must take the way through `pushInput` and leave
        // the queue of the other input untouched.
        EXPECT_FALSE(link.queued);
        EXPECT_THAT(sink.values(), ElementsAre(1, 2, 3));
        EXPECT_TRUE(sink.queue.isEmpty());
    };
    std::thread first(sendThreeWords);
    std::thread second(sendThreeWords);
    first.join();
    second.join();
}

TEST_F(PushLinkTest, IsNotDoneWhileTheLastWordIsOnItsWay) {
    source.feed(wordsOf(8, {1}));
    source.ends = true;

    design.step();
    // After one cycle the source has handed over its only word and is done, but the word is still
    // in the link. Were the sink done as well, it could stop before the word lands in the next
    // cycle.
    ASSERT_TRUE(source.isPushOutputDone(0));
    EXPECT_FALSE(sink.isPushInputDone(0));
    design.step();
    EXPECT_TRUE(sink.isPushInputDone(0));
}

TEST_F(PushLinkTest, RefusesASecondPushAnotherWidthAndAPushIntoAStall) {
    sink.pauses = pausesAt(".#");
    // Pushed by hand, since the feeder has no words of its own here. This first word also fixes
    // the link's width at 32 bits, which the 16-bit push below runs into.
    source.pushOutput(0, Data(32, 7));
    EXPECT_FAILS(source.pushOutput(0, Data(32, 8)), "Tried to double push to output port: 0");

    design.step();
    EXPECT_FAILS(source.pushOutput(0, Data(16)), "When assigning to a DynamicVarUInt LHS(32) != RHS(16)");

    design.step();  // The sink has room by now, but the flag was sampled before.
    EXPECT_FAILS(source.pushOutput(0, Data(32, 9)), "Tried to push to stalled output port: 0");

    design.step();
    // Only the 7 arrives, so none of the three refused pushes left a word behind in the link.
    EXPECT_THAT(sink.values(), ElementsAre(7));
}

TEST_F(PushLinkTest, ResetAndAbortDropTheWordOnItsWay) {
    source.pushOutput(0, Data(8, 1));
    design.reset();
    // A reset leaves the output stalled until an update samples the sink again, hence the step
    // before the next push. An abort drops the word too but leaves the output open at once.
    EXPECT_TRUE(source.isPushOutputStalled(0));
    design.step();

    source.pushOutput(0, Data(8, 2));
    design.stepper().abortConnections();
    EXPECT_FALSE(source.isPushOutputStalled(0));
    design.step();

    EXPECT_THAT(sink.words, IsEmpty());
}

TEST_F(PushLinkTest, ACloneKeepsTheStateOfItsMoment) {
    source.pushOutput(0, Data(8, 1));
    // Taken between push and delivery, when the link is holding word 1. The original then delivers
    // it and takes word 2, neither of which may show in the copy. The sink is referred to and not
    // cloned, so both links name the same block.
    const auto copy = std::static_pointer_cast<PushSync::PushConnection>(link.connection->clone());
    design.step();
    source.pushOutput(0, Data(8, 2));

    EXPECT_EQ(&copy->sink, &sink);
    EXPECT_TRUE(copy->pushed);
    EXPECT_EQ(copy->word, Data(8, 1));
}

TEST_F(PushLinkTest, ASecondSourceDeliversIntoTheSameInput) {
    auto& second = design.add<PushFeeder>("second", wordsOf(8, {2}));
    second.connectPushOutput(0, sink, 0);
    source.feed(wordsOf(8, {1}));

    // Both words leave in cycle 0 and land in cycle 1, in the order in which the links were made.
    // The input itself remembers only the link connected last.
    design.step(2);
    EXPECT_THAT(sink.values(), ElementsAre(1, 2));
    EXPECT_EQ(&sink.getPushInputConnection(0).source, &second);
}

TEST_F(PushLinkTest, NamesWhatCannotBeConnected) {
    // The order of the checks shows in calls that are wrong in more than one way: the own port is
    // checked first, then the remote one, and only then whether the output is taken. Output 0 is
    // already connected, yet the second call complains about the remote port.
    EXPECT_FAILS(source.connectPushOutput(1, sink, 2), "Not a valid port: 1");
    EXPECT_FAILS(source.connectPushOutput(0, sink, 2), "Not a valid remote port: 2");
    EXPECT_FAILS(source.connectPushOutput(0, sink, 0), "Cannot re-connect output; Port: 0");
    EXPECT_FAILS(source.connectPushOutput("a", sink, "b"), "Invalid output: a");
    EXPECT_FAILS(source.connectPushOutput("out", sink, "b"), "invalid destination input name b");
}

TEST_F(PullLinkTest, HandsOverAtOnceAndTellsTheSourceOneCycleLater) {
    source.feed(wordsOf(8, {1, 2, 3}));
    source.ends = true;
    source.pauses = pausesAt(".#");
    sink.pauses = pausesAt("...#");

    design.step(5);
    EXPECT_THAT(sink.values(), ElementsAre(1, 2, 3));
    // Word 1 is taken in cycle 0. The source pauses in cycle 1, so word 2 waits for cycle 2, and
    // the sink's own pause in cycle 3 moves word 3 to cycle 4.
    EXPECT_THAT(sink.cycles, ElementsAre(0, 2, 4));
    // Word 3 has been taken, but the source still holds it because it hears of the pull only at
    // the next update. The input is not done before then, which takes the sixth step.
    EXPECT_EQ(source.words.size(), 1U);
    EXPECT_FALSE(sink.isPullInputDone(0));

    EXPECT_TRUE(design.step());
    EXPECT_TRUE(sink.isPullInputDone(0));
    EXPECT_FALSE(design.step());
}

TEST_F(PullLinkTest, RefusesASecondPullAndAPullFromAnEmptyInput) {
    source.feed(wordsOf(8, {1}));
    // A pull hands out a reference to the source's own word rather than a copy, so the word must
    // stay in place until the source is told.
    EXPECT_EQ(&sink.pullInput(0), &source.peekOutput(0));
    EXPECT_FAILS(sink.pullInput(0), "Tried to double pull from input: in");

    design.step();
    // Fed after the update, so the source has a word while the sampled flag still says empty, and
    // the flag decides.
    source.feed(wordsOf(8, {2}));
    EXPECT_FAILS(sink.pullInput(0), "Tried to pull from empty input: in");
}

TEST_F(PullLinkTest, ResetAndAbortForgetThePullAndTheEndOfTheStream) {
    source.ends = true;
    design.step();
    design.reset();
    EXPECT_TRUE(sink.isPullInputEmpty(0));
    EXPECT_FALSE(sink.isPullInputDone(0));

    source.feed(wordsOf(8, {1}));
    design.step();
    design.stepper().abortConnections();
    EXPECT_FALSE(sink.isPullInputEmpty(0));
    design.step();
    // The abort forgot the pull before the source was told of it, so the source offers the same
    // word again and the collector records 1 twice.
    EXPECT_THAT(sink.values(), ElementsAre(1, 1));
}

TEST_F(PullLinkTest, NamesWhatCannotBeConnected) {
    EXPECT_FAILS(sink.connectPullInput(1, source, 2), "Not a valid port: 1");
    EXPECT_FAILS(sink.connectPullInput(0, source, 2), "Not a valid remote port: 2");
    EXPECT_FAILS(sink.connectPullInput(0, source, 0), "Cannot re-connect input: in");
    EXPECT_FAILS(sink.connectPullInput("a", source, "b"), "Invalid input: a");
    EXPECT_FAILS(sink.connectPullInput("in", source, "b"), "Invalid source output name b");
}

TEST(PortsTest, AWordPushedIntoABlockCanBePulledFromItInTheSameCycle) {
    // Pushed words go straight into the `words` that the feeder side offers, so the block adds no
    // cycle of its own.
    struct Bridge : PullFeeder, PushSinkSync {
        Bridge() : ManagerBlockSync("bridge") { registerPushInput("in"); }
        bool isPushInputStalled(t_port_number) const override { return false; }
        void pushInput(t_port_number, const Data& word) override { words.push_back(word); }
    };
    TestDesign design;
    auto& sink = design.add<PullCollector>();
    auto& bridge = design.add<Bridge>();
    design.add<PushFeeder>("source", wordsOf(8, {1, 2})).connectPushOutput(0, bridge, 0);
    sink.connectPullInput(0, bridge, 0);

    design.step(4);
    // Word 1 leaves the source in cycle 0, enters the bridge in cycle 1 and is pulled in that
    // cycle, because the push link delivers before the pull link samples for an empty source. The
    // sink is added before the bridge, so this doesn't hang on the order of the blocks.
    EXPECT_THAT(sink.cycles, ElementsAre(1, 2));
}

TEST(PortsTest, AllPortsOfABlockShareOneSetOfNames) {
    PushFeeder source;
    PushCollector sink;
    EXPECT_EQ(source.registerPushOutput(""), 1U);
    EXPECT_EQ(source.getPushOutputName(1), "anon_input");
    EXPECT_EQ(source.getPushOutputName(2), "");
    EXPECT_EQ(source.getIOClass(""), ioPush);
    EXPECT_EQ(PullFeeder().getIOClass("out"), ioPull);

    EXPECT_FAILS(source.registerPushOutput(""), "attempt to register I/O '' of classs '1' which already exists");
    // The message carries the class asked for, not the one that the name already has: `out` is a
    // push output, and the 0 stands for the `ioPull` in this call.
    EXPECT_FAILS(source.registerIOClass("out", ioPull),
                 "attempt to register I/O 'out' of classs '0' which already exists");
    EXPECT_FAILS(source.getIOClass("in"), "cannot get IO class for 'in'");
    EXPECT_FAILS(source.connectPushOutput("", sink, "in"), "Invalid output: ");
    source.connectPushOutput("anon_input", sink, "in");
    EXPECT_EQ(sink.getPushInputConnection(0).sourcePort, 1U);
}

TEST(PortsTest, AnUnconnectedSideIsLeftAloneButAPartlyConnectedOneFails) {
    PushFeeder pushSource;
    PushCollector pushSink;
    PullFeeder pullSource;
    PullCollector pullSink;
    pushSource.registerPushOutput("spare");
    pullSink.registerPullInput("spare");

    // With no output connected there is nothing to update, so the call reports no movement instead
    // of failing. Using a single unconnected port still fails, as the next three checks show.
    EXPECT_FALSE(pushSource.updateConnections());
    EXPECT_FALSE(pullSink.updateConnections());
    EXPECT_FAILS(pushSource.isPushOutputStalled(0), "Output not connected; Port: 0");
    EXPECT_FAILS(pushSink.isPushInputDone(0), "Input not connected: in");
    EXPECT_FAILS(pullSink.pullInput(0), "Input not connected: in");

    pushSource.connectPushOutput(0, pushSink, 0);
    pullSink.connectPullInput(0, pullSource, 0);
    // A reset passes over the missing link; only the update insists that a side with one connected
    // port has them all.
    pushSource.resetConnections();
    pullSink.resetConnections();
    EXPECT_FAILS(pushSource.updateConnections(), "Output not connected; Port: 1");
    EXPECT_FAILS(pullSink.updateConnections(), "Input not connected: spare");
}

TEST(PortsTest, ACycleUpdatesTheLinksInOrderAsFarAsTheFirstUnconnectedOutputAndFailsThere) {
    for (const bool partlyConnectedFirst : {false, true}) {
        TestDesign design;
        PushFeeder* partly = nullptr;
        if (partlyConnectedFirst) partly = &design.add<PushFeeder>("partly");
        auto& whole = design.add<PushFeeder>("whole");
        if (!partlyConnectedFirst) partly = &design.add<PushFeeder>("partly");
        auto& pullSink = design.add<PullCollector>("pull sink");
        auto& pullSource = design.add<PullFeeder>("pull source");
        auto& first = design.add<PushCollector>("first");
        auto& second = design.add<PushCollector>("second");
        whole.connectPushOutput(0, first, 0);
        partly->registerPushOutput("spare");
        partly->connectPushOutput(0, second, 0);
        pullSink.connectPullInput(0, pullSource, 0);
        design.reset();  // Every push output stalled, every pull input empty, until a link is updated.

        EXPECT_FAILS(design.step(), "Output not connected; Port: 1");
        // With `whole` first, its link is updated and its stall lifted before the failure. With
        // `partly` first, the cycle fails at port 1 of that block and never gets to `whole`, which
        // keeps the stall from the reset. Port 0 of `partly` comes before the missing one and is
        // updated either way.
        EXPECT_EQ(whole.isPushOutputStalled(0), partlyConnectedFirst) << partlyConnectedFirst;
        EXPECT_FALSE(partly->isPushOutputStalled(0)) << partlyConnectedFirst;
        EXPECT_TRUE(pullSink.getPullInputConnection(0).empty) << partlyConnectedFirst;
    }
}

}  // namespace
}  // namespace vadarovozu::test
