/*
 * Checks the blocks that steer a pushed stream by a select register, and a dummy block that
 * behaves like a plain link. Some tests call a block directly to see its stall and its single held
 * word; others run it in a design between feeders and collectors, or against timelines with one
 * character per cycle. The select must be set before the first word moves, and it survives a
 * reset. It is a port number for the mux and the demux, but a mask with one bit per output for the
 * fanout.
 */
#include "blocks/Routers.h"
#include "tests/blocks/Chain.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

// The value takes its width from the register, so one helper serves blocks built with different
// select widths.
void setSelect(const ManagerBlock& block, uint64_t value) {
    const MappedRegisterPtr select = block.getMappedReg(block.getName() + "_sel");
    select->setData(Data(select->getData().size(), value));
}

/// A steered block with one input and one output, both port 0, set to pass every word.
template <class Block>
BlockPtr oneWay() {
    // The mux has a variable number of inputs and the other two a variable number of outputs, so
    // just the variable side needs a port added.
    auto block = std::make_shared<Block>("block", 4, 0);
    if constexpr (std::is_same_v<Block, MuxSync>) {
        block->addInput("in");
    } else {
        block->addOutput("out");
    }
    setSelect(*block, std::is_same_v<Block, FanoutSync> ? 1 : 0);
    return block;
}

TEST(SteeredTest, EachPassesAWordEveryOtherCycleAndAddsOne) {
    // A pause shows in the delivered row one cycle later. In the second case the stall in cycles 2
    // and 3 keeps cycles 3 and 4 empty, so b, due in cycle 4, arrives in cycle 5 and c two cycles
    // after it.
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", "..a.b.c...", ".........."},
        {"..........", "..##......", "..a..b.c..", ".........."},
        {"..#.......", "..........", "..a..b.c..", ".........."},
    };
    expectTimelines(oneWay<MuxSync>, letters("abc"), cases);
    expectTimelines(oneWay<DemuxSync>, letters("abc"), cases);
    expectTimelines(oneWay<FanoutSync>, letters("abc"), cases);
}

TEST(MuxTest, StallsEveryInputButTheSelectedOneAndDropsWhatComesFromOthers) {
    MuxSync mux("mux", 2, 0);
    mux.addInput("a").addInput("b");
    setSelect(mux, 1);
    EXPECT_TRUE(mux.isPushInputStalled(0));
    EXPECT_FALSE(mux.isPushInputStalled(1));

    // A word that was on its way when its input was deselected.
    mux.pushInput(0, Data(8, 'a'));
    // Had the stray word been kept, it would fill the one place for a word and stall input 1 as
    // well, as the word pushed next does.
    EXPECT_FALSE(mux.isPushInputStalled(1));
    mux.pushInput(1, Data(8, 'b'));
    EXPECT_TRUE(mux.isPushInputStalled(1));

    // The inputs are numbered 0 and 1, so 2 selects neither. If the reset put the select back to
    // 0, input 0 would not be stalled afterwards.
    setSelect(mux, 2);
    mux.reset();
    EXPECT_TRUE(mux.isPushInputStalled(0));
    EXPECT_TRUE(mux.isPushInputStalled(1));
}

TEST(MuxTest, ForwardsOnlyTheSelectedStream) {
    TestDesign design;
    auto& a = design.add<PushFeeder>("a", letters("aaa"));
    auto& b = design.add<PushFeeder>("b", letters("bbb"));
    auto& mux = design.add<MuxSync>("mux", 2, 0);
    auto& collector = design.add<PushCollector>();
    mux.addInput("a").addInput("b");
    a.connectPushOutput(0, mux, 0);
    b.connectPushOutput(0, mux, 1);
    mux.connectPushOutput(0, collector, 0);
    setSelect(mux, 1);

    design.step(20);
    EXPECT_EQ(collector.values(), (std::vector<uint64_t>{'b', 'b', 'b'}));
    // The deselected feeder is stalled from the start, so its three words are still waiting rather
    // than lost.
    EXPECT_EQ(a.words.size(), 3);
}

/// A feeder, the block under test and a collector on each of its outputs.
template <class Block>
struct Spread : TestDesign {
    // The feeder and the block are initialised before this body runs, although they are declared
    // below it. An output has to be added before it can be connected.
    explicit Spread(unsigned outputs) {
        for (unsigned i = 0; i < outputs; ++i) {
            block.addOutput("out" + std::to_string(i));
            collectors.push_back(&add<PushCollector>("collector" + std::to_string(i)));
            block.connectPushOutput(i, *collectors.back(), 0);
        }
        feeder.connectPushOutput(0, block, 0);
    }

    PushFeeder& feeder = add<PushFeeder>("feeder", letters("abc"));
    Block& block = add<Block>("block", 4, 0);
    std::vector<PushCollector*> collectors;
};

TEST(DemuxTest, SendsToTheSelectedOutputOrElseToTheFirst) {
    // With two outputs, 5 and 15 name no port and fall back to output 0.
    const struct {
        uint64_t select;
        size_t output;
    } cases[] = {{0, 0}, {1, 1}, {5, 0}, {15, 0}};
    for (const auto& [select, output] : cases) {
        Spread<DemuxSync> design(2);
        setSelect(design.block, select);
        design.step(10);
        EXPECT_EQ(design.collectors[output]->values(), (std::vector<uint64_t>{'a', 'b', 'c'})) << select;
        // Picks the other output, which works because there are exactly two.
        EXPECT_TRUE(design.collectors[1 - output]->words.empty()) << select;
    }
}

TEST(FanoutTest, CopiesToTheSelectedOutputsInOneCycleOnceNoneIsStalled) {
    Spread<FanoutSync> design(3);
    // 5 is binary 101, which selects outputs 0 and 2 and leaves out output 1.
    setSelect(design.block, 5);
    design.collectors[0]->pauses = pausesAt("..##");
    design.collectors[2]->pauses = pausesAt("....###");
    standardOutputOf([&] { design.step(20); });

    EXPECT_EQ(design.collectors[0]->values(), (std::vector<uint64_t>{'a', 'b', 'c'}));
    EXPECT_EQ(design.collectors[2]->values(), design.collectors[0]->values());
    // The first word goes out in cycle 2. The second is due in cycle 4, but output 0 holds it back
    // in cycles 3 and 4 and output 2 in cycles 5 to 7, so both get it in cycle 8.
    EXPECT_THAT(design.collectors[0]->cycles, testing::ElementsAre(2, 8, 10));
    EXPECT_EQ(design.collectors[2]->cycles, design.collectors[0]->cycles);
    EXPECT_TRUE(design.collectors[1]->words.empty());
}

TEST(FanoutTest, SwallowsWordsWhenNoOutputIsSelected) {
    Spread<FanoutSync> design(2);
    setSelect(design.block, 0);
    standardOutputOf([&] { design.step(10); });
    // An empty feeder shows that the block accepted the words instead of stalling, although no
    // collector saw one.
    EXPECT_TRUE(design.feeder.words.empty());
    EXPECT_TRUE(design.collectors[0]->words.empty());
    EXPECT_TRUE(design.collectors[1]->words.empty());
}

TEST(FanoutTest, PrintsItsSelectOnReset) {
    FanoutSync fan("fan", 4, 0);
    setSelect(fan, 5);
    EXPECT_EQ(standardOutputOf([&] { fan.reset(); }), "Fanout fan stream select: 5\n");
}

TEST(SteeredTest, RefuseWhatTheyCannotRoute) {
    EXPECT_FAILS(DemuxSync("demux", 1, 0).pushInput(0, Data(8)),
                 "demux received a word but has no output to send it to");
    EXPECT_FAILS(FanoutSync("fan", 1, 0).pushInput(0, Data(8)), "fan received a word but has no output to send it to");
    EXPECT_FAILS(MuxSync("mux", 0, 0).addInput("in").isPushInputStalled(0), testing::HasSubstr("not-a-number"));

    // Bit 2 names no output, and so stands for output 0, which bit 0 selects already.
    Spread<FanoutSync> design(2);
    setSelect(design.block, 5);
    // Three cycles are enough, because the first word leaves the block in cycle 2, counted from 0.
    EXPECT_FAILS(standardOutputOf([&] { design.step(3); }), "Tried to double push to output port: 0");
}

TEST(SteeredTest, HeldWordKeepsTheWidthOfTheFirst) {
    DemuxSync demux("demux", 1, 0);
    demux.addOutput("out");
    demux.pushInput(0, Data(8));
    // The reset does not forget the width: the holder stays 8 bits wide, so a 16-bit word can no
    // longer be assigned to it.
    demux.reset();
    EXPECT_FAILS(demux.pushInput(0, Data(16)), "When assigning to a DynamicVarUInt LHS(8) != RHS(16)");
}

TEST(StructToGroupPushDummyTest, IsAsADirectLinkUnderBackPressure) {
    // Without pauses a word arrives in cycle 1, one earlier than through a steered block. In the
    // last case the feeder's pause empties cycle 2 and the collector's empties cycle 3, so b comes
    // in cycle 4.
    const std::vector<Timeline> cases = {
        // starved     stalled       delivered     done
        {"..........", "..........", ".abc......", ".........."},
        {"..........", "..##......", ".ab..c....", ".........."},
        {"..........", ".#.#.#....", ".a.b.c....", ".........."},
        {".#........", "..#.......", ".a..bc....", ".........."},
    };
    expectTimelines<StructToGroupPushDummy>(letters("abc"), cases, 0U);
}

}  // namespace
}  // namespace vadarovozu::test
