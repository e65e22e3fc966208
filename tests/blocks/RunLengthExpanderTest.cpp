/*
 * Checks the block that turns run lengths into packed bits: a run of n becomes a one followed by n
 * - 1 zeros, filled into words from bit 0 up. Fixed cases pin down the packing, and random ones
 * compare the block with a simple model that must match it in words, cycles and activity. The
 * remaining tests cover what the model is unfit for: the longest run, a reset, an overfilled input
 * and bad widths. Most run the block in a chain between a feeder and a collector, whose pauses
 * create the back pressure.
 */
#include <algorithm>
#include <deque>
#include <random>

#include "blocks/RunLengthExpander.h"
#include "tests/blocks/Chain.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

/// The expander done the obvious way: every run is expanded as soon as it is taken, into a queue of whole words.
class EagerExpander : public PushSinkSync, public PushSourceSync {
public:
    explicit EagerExpander(unsigned width) : ManagerBlockSync("eager"), m_word(width, 0) {
        registerPushInput("in");
        registerPushOutput("out");
    }

    // Fifteen waiting runs are also the limit of the real block, and the comparison by cycle
    // depends on both stalling at the same point.
    bool isPushInputStalled(t_port_number) const override { return m_ring.size() == 15; }
    void pushInput(t_port_number, const Data& word) override { m_ring.push_back(word.get_bits(0, 32)); }
    // Clears nothing, so a model that has already taken runs cannot start afresh.
    void reset() override {}

    // Takes new runs only once the queue is empty, and then all that are waiting. At most one word
    // leaves per cycle, possibly in the cycle that produced it. The result tells whether anything
    // was taken or sent.
    bool runCycle() override {
        bool active = false;
        if (m_queue.empty()) {
            for (; !m_ring.empty(); m_ring.pop_front(), active = true) {
                // A run of 0 places no bit, but it is still removed and counts as activity.
                for (uint64_t bit = 0; bit < m_ring.front(); ++bit) place(bit == 0);
            }
        }
        if (!m_queue.empty() && !isPushOutputStalled(0)) {
            pushOutput(0, m_queue.front());
            m_queue.pop_front();
            active = true;
        }
        return active;
    }

private:
    void place(bool bit) {
        // The word is not cleared between uses, since every bit is overwritten before it is queued
        // again. A part-filled word stays here for the next run.
        m_word.set_bit(static_cast<int>(m_placed++), bit);
        if (m_placed < m_word.size()) return;
        m_queue.push_back(m_word);
        m_placed = 0;
    }

    std::deque<uint64_t> m_ring;
    std::deque<Data> m_queue;
    Data m_word;
    uint64_t m_placed = 0;
};

std::shared_ptr<RunLengthExpanderSync> expander(int width) {
    return std::make_shared<RunLengthExpanderSync>("rle", 0, width);
}

// Runs 3 and 5 set bits 0 and 3, giving 0x09. At width 4, a run of 9 fills two words and leaves
// one zero; a following 3 puts its one at bit 1, giving 0x2. Two runs of 1 at width 3 fill no
// word, so nothing comes out.
TEST(RunLengthExpanderTest, PacksEachRunAsAOneAndItsZerosFromBitZeroUp) {
    const struct {
        int width;
        std::vector<uint64_t> runs;
        std::vector<uint64_t> words;
    } cases[] = {
        {8, {3, 5}, {0x09}},
        {8, {0, 3, 0, 5}, {0x09}},
        {4, {9}, {0x1, 0x0}},  // One zero bit is left over.
        {4, {9, 3}, {0x1, 0x0, 0x2}},
        {1, {1, 1, 2}, {1, 1, 1, 0}},
        {3, {1, 1}, {}},
        {70, {63, 7}, {1 | uint64_t{1} << 63}},
        {100, std::vector<uint64_t>(120, 1), {~uint64_t{0}}},  // Many short runs gather in one long word.
    };
    for (const auto& [width, runs, words] : cases) {
        Chain chain({expander(width)}, wordsOf(32, runs));
        chain.step(200);
        EXPECT_EQ(chain.collector().values(), words) << "width " << width;
    }
}

TEST(RunLengthExpanderTest, CountsOnlyTheLow32BitsOfARun) {
    // The low 32 bits of this 40-bit word are 8: a one and seven zeros, just one word of 0x01.
    Chain chain({expander(8)}, wordsOf(40, {(uint64_t{1} << 32) + 8}));
    chain.step(10);
    EXPECT_THAT(chain.collector().values(), testing::ElementsAre(0x01));
}

TEST(RunLengthExpanderTest, MatchesEagerExpansionWordForWordAndCycleForCycle) {
    std::mt19937 random(7);
    for (unsigned trial = 0; trial < 60; ++trial) {
        const auto width = std::uniform_int_distribution<unsigned>(1, 140)(random);
        std::vector<uint64_t> runs(std::uniform_int_distribution<size_t>(1, 80)(random));
        // Runs go from 0 up to three words' length, so a run may vanish, share a word with others
        // or span several.
        for (uint64_t& run : runs) run = std::uniform_int_distribution<uint64_t>(0, 3 * width)(random);

        std::vector<std::unique_ptr<Chain>> chains;
        for (const BlockPtr& block :
             {BlockPtr(expander(static_cast<int>(width))), BlockPtr(std::make_shared<EagerExpander>(width))}) {
            chains.push_back(std::make_unique<Chain>(std::vector{block}, wordsOf(32, runs), trial));
            // Both chains get the same pauses in a trial, so any difference comes from the blocks
            // themselves.
            chains.back()->feeder().pauses = randomPauses(trial, 0.3);
            chains.back()->collector().pauses = randomPauses(trial + 1000, 0.6);
        }
        for (unsigned cycle = 0; cycle < 2000; ++cycle) {
            EXPECT_EQ(chains[0]->step(), chains[1]->step()) << "activity in cycle " << cycle;
        }
        EXPECT_EQ(chains[0]->collector().words, chains[1]->collector().words) << "trial " << trial;
        EXPECT_EQ(chains[0]->collector().cycles, chains[1]->collector().cycles) << "trial " << trial;
    }
}

TEST(RunLengthExpanderTest, ExpandsTheLongestRunAWordAtATime) {
    const auto rle = expander(8);
    // The first run alone makes nearly 2^29 words of 8 bits, far too many to expand into a queue
    // beforehand.
    Chain chain({rle}, wordsOf(32, {0xFFFFFFFF, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    chain.collector().pauses = pausesAt("...##");
    chain.step(100);
    const std::vector<uint64_t> words = chain.collector().values();
    ASSERT_EQ(words.size(), 96);
    EXPECT_EQ(words[0], 0x01);
    // Just the first bit of the run is a one, so every word after the first is zero.
    EXPECT_EQ(std::count(words.begin(), words.end(), 0), 95);
    // The first run is taken alone; fifteen more wait in the input, and the sixteenth is stalled.
    EXPECT_EQ(chain.feeder().words.size(), 1);
    EXPECT_TRUE(rle->isPushInputStalled(0));
}

TEST(RunLengthExpanderTest, StartsAfreshOnReset) {
    Chain chain({expander(8)}, wordsOf(32, {3}));
    // The stream has to stay open, as the same feeder is given another run after the reset.
    chain.feeder().ends = false;
    chain.step(5);
    chain.reset();
    chain.feeder().feed(wordsOf(32, {8}));
    chain.step(5);
    // The 3 bits placed before the reset must be gone. Had they stayed, the new run would begin at
    // bit 3 and the word would be 0x09.
    EXPECT_THAT(chain.collector().values(), testing::ElementsAre(0x01));
}

TEST(RunLengthExpanderTest, StopsTheProcessWhenTwoSourcesOverfillItsInput) {
    TestDesign design;
    auto& first = design.add<PushFeeder>("first", wordsOf(32, std::vector<uint64_t>(20, 1)));
    auto& second = design.add<PushFeeder>("second", wordsOf(32, std::vector<uint64_t>(20, 1)));
    auto& rle = design.add<RunLengthExpanderSync>("rle", 0, 1);
    auto& collector = design.add<PushCollector>();
    // With the collector always paused no word leaves, so the runs pile up in the input.
    collector.pauses = [](uint64_t) { return true; };
    first.connectPushOutput(0, rle, 0);
    second.connectPushOutput(0, rle, 0);
    rle.connectPushOutput(0, collector, 0);
    // Both sources can see an unstalled input when there is room for just one more run. The death
    // test runs the steps in a child process, so the test program itself goes on.
    EXPECT_DEATH(design.step(20), "nextpos != m_buffer_read");
}

// The width is signed, so a negative one is reported as it was given instead of turning into a
// huge positive width.
TEST(RunLengthExpanderTest, RefusesAWidthBelowOne) {
    EXPECT_FAILS(RunLengthExpanderSync("rle", 0, 0), "output width 0 but should be positive");
    EXPECT_FAILS(RunLengthExpanderSync("rle", 0, -8), "output width -8 but should be positive");
}

}  // namespace
}  // namespace vadarovozu::test
