#include <functional>

#include "blocks/Fifos.h"
#include "tests/blocks/Chain.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

TEST(FifoTest, KeepsWordsInOrderAroundTheRing) {
    Fifo fifo(3, 130);
    const std::vector<Data> words = randomWords(130, 11, 1);
    fifo.add(words[0]);
    fifo.add(words[1]);
    for (size_t i = 2; i < words.size(); ++i) {
        fifo.add(words[i]);
        EXPECT_TRUE(fifo.isFull());
        EXPECT_EQ(fifo.peek(), words[i - 2]);
        EXPECT_EQ(fifo.remove(), words[i - 2]);
        EXPECT_EQ(fifo.getCount(), 2);
    }
    fifo.reset();
    EXPECT_TRUE(fifo.isEmpty());
    fifo.add(words[0]);
    EXPECT_EQ(fifo.remove(), words[0]);
}

TEST(FifoTest, RefusesMisuseAndKeepsItsContents) {
    Fifo fifo(1, 32);
    EXPECT_FAILS(fifo.peek(), "attempt to read from an empty fifo");
    EXPECT_FAILS(fifo.pop(), "attempt to read from an empty fifo");
    EXPECT_FAILS(fifo.remove(), "attempt to read from an empty fifo");
    EXPECT_FAILS(fifo.add(Data(33)), "attempt to store data of width 33 in a fifo of width 32");
    fifo.add(Data(32, 7));
    EXPECT_FAILS(fifo.add(Data(32, 8)), "attempt to store data in a full fifo of depth 1");
    EXPECT_EQ(fifo.remove().toUInt64(), 7);
    EXPECT_TRUE(fifo.isEmpty());
}

/// The words that pass in six cycles of the steady state, at the depths 0 to 3.
template <class Block>
std::vector<size_t> wordsPerSixCycles() {
    std::vector<size_t> rates;
    for (unsigned depth = 0; depth <= 3; ++depth) {
        Chain chain({std::make_shared<Block>("fifo", false, depth, 8)}, randomWords(8, 100, 1));
        chain.step(12);
        const size_t before = chain.collector().words.size();
        chain.step(60);
        rates.push_back((chain.collector().words.size() - before) / 10);
    }
    return rates;
}

TEST(FifoBlockTest, SteadyRateDependsOnKindAndDepth) {
    EXPECT_THAT(wordsPerSixCycles<FifoPushToPushSync>(), testing::ElementsAre(0, 3, 6, 6));
    EXPECT_THAT(wordsPerSixCycles<FifoPushToPullSync>(), testing::ElementsAre(0, 2, 4, 6));
    EXPECT_THAT(wordsPerSixCycles<FifoPullToPushSync>(), testing::ElementsAre(0, 6, 6, 6));
    EXPECT_THAT(wordsPerSixCycles<FifoPullToPullSync>(), testing::ElementsAre(0, 3, 6, 6));
}

TEST(FifoBlockTest, PushToPushAddsACycle) {
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", "..abc.....", "....######"},
        {".##.......", "..........", "..a..bc...", "......####"},
        {"..........", "####......", ".....abc..", ".......###"},
    };
    expectTimelines<FifoPushToPushSync>(letters("abc"), cases, false, 2, 8);
}

TEST(FifoBlockTest, PushToPullAddsNoCycleButFreesASlotLate) {
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", ".ab.c.....", "......####"},
        {"..........", "####......", "....ab.c..", ".........#"},
    };
    expectTimelines<FifoPushToPullSync>(letters("abc"), cases, false, 2, 8);
}

TEST(FifoBlockTest, PullToPushRefillsInTheCycleInWhichItSends) {
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", "..abc.....", "....######"},
        {"..........", ".##.......", "....abc...", "......####"},
    };
    expectTimelines<FifoPullToPushSync>(letters("abc"), cases, false, 1, 8);
}

TEST(FifoBlockTest, PullToPullOffersAWordInTheNextCycle) {
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", ".abc......", "....######"},
        {"..........", "####......", "....abc...", ".......###"},
    };
    expectTimelines<FifoPullToPullSync>(letters("abc"), cases, false, 2, 8);
}

TEST(FifoBlockTest, WideWordsArriveIntactUnderStalls) {
    // Words of more than two chunks leave a FIFO without a copy.
    const std::vector<Data> words = randomWords(200, 300, 5);
    for (unsigned seed = 1; seed <= 4; ++seed) {
        Chain chain({std::make_shared<FifoPushToPushSync>("a", false, 2, 200),
                     std::make_shared<FifoPushToPullSync>("b", false, 3, 200),
                     std::make_shared<FifoPullToPushSync>("c", false, 1, 200),
                     std::make_shared<FifoPushToPushSync>("d", false, 1, 200)},
                    words, seed);
        chain.feeder().pauses = randomPauses(seed, 0.3);
        chain.collector().pauses = randomPauses(seed + 100, 0.5);
        ASSERT_TRUE(chain.stepUntil([&] { return chain.done(); }));
        EXPECT_EQ(chain.collector().words, words);
    }
}

TEST(FifoBlockTest, PushToPullIsActiveOnlyWhenItBecomesDone) {
    Chain chain({std::make_shared<FifoPushToPullSync>("fifo", false, 2, 8)}, {});
    chain.feeder().ends = false;
    EXPECT_FALSE(chain.step());
    chain.feeder().ends = true;
    EXPECT_TRUE(chain.step());
    EXPECT_FALSE(chain.step());
}

TEST(FifoBlockTest, AResetClearsTheEndOfTheStreamUntilTheFifoSeesItAgain) {
    const auto pushToPush = std::make_shared<FifoPushToPushSync>("fifo", false, 2, 8);
    const auto pushToPull = std::make_shared<FifoPushToPullSync>("fifo", false, 2, 8);
    const std::pair<BlockPtr, std::function<bool()>> cases[] = {
        {pushToPush, [&] { return pushToPush->isPushOutputDone(0); }},
        {pushToPull, [&] { return pushToPull->isPullOutputDone(0); }},
    };
    for (const auto& [block, done] : cases) {
        Chain chain({block}, letters("ab"));
        ASSERT_TRUE(chain.stepUntil(done));
        chain.reset();
        EXPECT_FALSE(done());
        chain.step();
        EXPECT_TRUE(done());
    }
}

TEST(FifoBlockTest, AWordThatArrivesAfterTheInputWasDoneEndsTheFifosDoneUntilItLeaves) {
    /// Says from the start that its stream is over, and pushes all the same.
    struct EndedFeeder : PushFeeder {
        EndedFeeder() : ManagerBlockSync("feeder"), PushFeeder("feeder", letters("a")) {}
        bool isPushOutputDone(t_port_number) const override { return true; }
    };
    const auto push = [](PushSourceSync& fifo, TestDesign& design) {
        auto& collector = design.add<PushCollector>();
        collector.pauses = pausesAt("####");
        fifo.connectPushOutput(0, collector, 0);
        return std::function<bool()>([&collector] { return collector.isPushInputDone(0); });
    };
    const auto pull = [](PullSourceSync& fifo, TestDesign& design) {
        auto& collector = design.add<PullCollector>();
        collector.pauses = pausesAt("####");
        collector.connectPullInput(0, fifo, 0);
        return std::function<bool()>([&collector] { return collector.isPullInputDone(0); });
    };
    for (const bool pushes : {true, false}) {
        TestDesign design;
        // The FIFO runs first, so it sees its input done in the cycle in which the word is pushed.
        std::function<bool()> collectorSeesDone;
        PushSinkSync* fifo = nullptr;
        if (pushes) {
            fifo = &design.add<FifoPushToPushSync>("fifo", false, 2, 8);
            collectorSeesDone = push(dynamic_cast<FifoPushToPushSync&>(*fifo), design);
        } else {
            fifo = &design.add<FifoPushToPullSync>("fifo", false, 2, 8);
            collectorSeesDone = pull(dynamic_cast<FifoPushToPullSync&>(*fifo), design);
        }
        design.add<EndedFeeder>().connectPushOutput(0, *fifo, 0);

        design.step(2);  // The word is in the FIFO, which cannot pass it on.
        EXPECT_FALSE(collectorSeesDone()) << (pushes ? "push" : "pull") << " output";
    }
}

TEST(FifoBlockTest, ASecondLinkIntoTheInputIsCheckedAsTheFirstWasAndCannotOverfillTheQueue) {
    // The first link runs alone until its words have been through every slot, so that it knows the widths to match.
    // Then the second joins, and the output stalls: both links see room for one word, and both send one.
    const struct {
        unsigned secondWidth;
        const char* failure;
    } cases[] = {
        {8, "attempt to store data in a full fifo of depth 4"},
        {16, "attempt to store data of width 16 in a fifo of width 8"},
    };
    for (const auto& [secondWidth, failure] : cases) {
        TestDesign design;
        auto& first = design.add<PushFeeder>("first", wordsOf(8, std::vector<uint64_t>(40, 1)));
        auto& second = design.add<PushFeeder>("second", wordsOf(secondWidth, std::vector<uint64_t>(40, 2)));
        second.pauses = pausesAt("##########");
        auto& fifo = design.add<FifoPushToPushSync>("fifo", false, 4, 8);
        auto& collector = design.add<PushCollector>();
        collector.pauses = [](uint64_t cycle) { return cycle >= 10; };
        first.connectPushOutput(0, fifo, 0);
        second.connectPushOutput(0, fifo, 0);
        fifo.connectPushOutput(0, collector, 0);

        ASSERT_TRUE(design.step(10));
        EXPECT_THAT(collector.values(), ::testing::Each(1)) << secondWidth;
        EXPECT_FAILS(design.step(20), failure) << secondWidth;
    }
}

/// A feeder, a FIFO of depth 4 and a collector that stalls from the tenth cycle, so that the FIFO fills up after its
/// one link's words have been through every slot.
struct FillingUp {
    FillingUp()
        : feeder(design.add<PushFeeder>("feeder", wordsOf(8, std::vector<uint64_t>(40, 1)))),
          fifo(design.add<FifoPushToPushSync>("fifo", false, 4, 8)),
          collector(design.add<PushCollector>()),
          input(*static_cast<PushSync::PushConnection*>(feeder.connectPushOutput(0, fifo, 0).connection)) {
        collector.pauses = [](uint64_t cycle) { return cycle >= 10; };
        fifo.connectPushOutput(0, collector, 0);
    }
    bool full() const { return input.stalled; }

    TestDesign design;
    PushFeeder& feeder;
    FifoPushToPushSync& fifo;
    PushCollector& collector;
    const PushSync::PushConnection& input;
};

TEST(FifoBlockTest, AWordPutOrFreedOutsideTheCycleCannotOverfillTheQueueThatItsOneLinkFills) {
    uint64_t cyclesToFull = 0;
    {
        FillingUp row;
        for (; !row.full() && cyclesToFull < 40; ++cyclesToFull) row.design.step();
        ASSERT_TRUE(row.full());
    }
    {
        // One word short of full, with a word pushed into the room that the feeder saw: a direct delivery fills it.
        FillingUp row;
        row.design.step(cyclesToFull - 1);
        ASSERT_TRUE(row.input.pushed && !row.full());
        row.fifo.pushInput(0, Data(8, 3));
        EXPECT_FAILS(row.design.step(), "attempt to store data in a full fifo of depth 4");
    }
    {
        // Full, and then an abort frees the feeder, which pushes between cycles.
        FillingUp row;
        row.design.step(cyclesToFull);
        ASSERT_TRUE(row.full());
        row.design.stepper().abortConnections();
        row.feeder.pushOutput(0, Data(8, 4));
        EXPECT_FAILS(row.design.step(), "attempt to store data in a full fifo of depth 4");
    }
}

TEST(FifoBlockTest, APushOnItsOutputByAnotherBlockInTheSameCycleIsADoublePush) {
    /// Runs before the FIFO, and from a cycle on pushes on the FIFO's output in its place.
    struct Intruder : ManagerBlockSync {
        explicit Intruder(PushSourceSync& fifo) : ManagerBlockSync("intruder"), target(fifo) {}
        void reset() override {}
        bool runCycle() override {
            if (++cycles < 10 || target.isPushOutputStalled(0)) return false;
            target.pushOutput(0, Data(8, 9));
            return true;
        }
        PushSourceSync& target;
        int cycles = 0;
    };
    auto fifo = std::make_unique<FifoPushToPushSync>("fifo", false, 4, 8);
    TestDesign design;
    auto& feeder = design.add<PushFeeder>("feeder", wordsOf(8, std::vector<uint64_t>(40, 1)));
    design.add<Intruder>(*fifo);
    design.addBlock(*fifo);
    auto& collector = design.add<PushCollector>();
    feeder.connectPushOutput(0, *fifo, 0);
    fifo->connectPushOutput(0, collector, 0);

    EXPECT_FAILS(design.step(20), "Tried to double push to output port: 0");
    EXPECT_THAT(collector.values(), ::testing::Each(1));
}

/// Counts what its block is asked to do, and lets it do it.
template <class Block>
struct Counted : Block {
    Counted() : ManagerBlockSync("counted"), Block("counted", false, 2, 8) {}
    void pushInput(t_port_number input, const Data& word) override {
        ++delivered;
        Block::pushInput(input, word);
    }
    bool isPushInputStalled(t_port_number input) const override {
        ++sampled;
        return Block::isPushInputStalled(input);
    }
    bool runCycle() override {
        ++cycles;
        return Block::runCycle();
    }

    int delivered = 0;
    mutable int sampled = 0;
    int cycles = 0;
};

template <class Block>
void expectEveryCallOfASubclass() {
    auto block = std::make_shared<Counted<Block>>();
    Chain chain({block}, letters("abc"));
    ASSERT_TRUE(chain.stepUntil([&] { return chain.done(); }, 20));
    EXPECT_EQ(chain.collector().values(), (std::vector<uint64_t>{'a', 'b', 'c'}));
    EXPECT_EQ(block->delivered, 3);
    EXPECT_EQ(block->sampled, block->cycles);
    EXPECT_GT(block->cycles, 3);
}

TEST(FifoBlockTest, ASubclassIsAskedForEveryDeliveryStallAndCycleThatItOverrides) {
    expectEveryCallOfASubclass<FifoPushToPushSync>();
    expectEveryCallOfASubclass<FifoPushToPullSync>();
}

TEST(FifoBlockTest, HasAFlagsRegisterOnRequest) {
    EXPECT_EQ(FifoPullToPullSync("fifo", false, 1, 8).getMappedReg("fifo_flags"), nullptr);
    const MappedRegisterPtr flags = FifoPullToPullSync("fifo", true, 1, 8).getMappedReg("fifo_flags");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->getData().size(), 2);
    EXPECT_EQ(flags->getData().toUInt64(), 0);
}

}  // namespace
}  // namespace vadarovozu::test
