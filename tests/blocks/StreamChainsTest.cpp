/*
 * Sends random words through 300 random rows of blocks and compares what comes out with what went
 * in, bit by bit, so that words may change width on the way. RandomRow supplies the blocks, and
 * Chain puts them between a feeder and a collector that both pause at random. The seeds are fixed
 * or follow from the trial number.
 */
#include <random>

#include "tests/blocks/RandomRow.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

/// The bits of a stream, the first word's lowest bit first.
std::vector<bool> bitsOf(const std::vector<Data>& words) {
    std::vector<bool> bits;
    for (const Data& word : words) {
        for (unsigned i = 0; i < word.size(); ++i) bits.push_back(word.get_bit(static_cast<int>(i)));
    }
    return bits;
}

TEST(StreamChainTest, RandomRowsDeliverEveryWordOnceAndInOrder) {
    std::mt19937 random(2024);
    for (unsigned trial = 1; trial <= 300; ++trial) {
        RandomRow row(random);
        const std::vector<Data> words =
            randomWords(RandomRow::kFirstWidth, row.wordsPerStream * draw(random, 1, 40), trial);
        const std::vector<bool> sent = bitsOf(words);
        Chain chain(row.blocks, words, trial);
        chain.feeder().pauses = randomPauses(trial, 0.3);
        // Trials end at 300, so the offset of 1000 keeps the collector's seeds apart from the
        // feeder's.
        chain.collector().pauses = randomPauses(trial + 1000, 0.3);

        const auto arrived = [&] { return bitsOf(chain.collector().words).size(); };
        bool doneEarly = false;
        bool allArrived = false;
        standardOutputOf([&] {  // Sets the fan-outs' notices aside.
            allArrived = chain.stepUntil(
                [&] {
                    // Remembers an end reported in any cycle while bits were still under way.
                    doneEarly |= chain.done() && arrived() < sent.size();
                    return arrived() >= sent.size();
                },
                20'000);
            // Further cycles give surplus words time to arrive and the end time to pass through.
            chain.step(50);
        });
        ASSERT_TRUE(allArrived) << "trial " << trial;
        EXPECT_EQ(bitsOf(chain.collector().words), sent) << "trial " << trial;
        EXPECT_FALSE(doneEarly) << "trial " << trial;
        if (row.passesDone) {
            EXPECT_TRUE(chain.done()) << "trial " << trial;
        }
        for (const auto& [monitor, width] : row.monitors) {
            EXPECT_EQ(monitor->getMappedReg("StreamStatus_OUT_working_cycles")->getData().toUInt64(),
                      sent.size() / width)
                << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace vadarovozu::test
