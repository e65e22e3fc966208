#include <functional>
#include <numeric>
#include <random>

#include "blocks/DualAspectMux.h"
#include "blocks/DualAspectReg.h"
#include "blocks/Fifos.h"
#include "blocks/PullToPushAdapter.h"
#include "blocks/Routers.h"
#include "blocks/StreamStatus.h"
#include "tests/blocks/Chain.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

constexpr unsigned kFirstWidth = 24;
constexpr unsigned kWidestWord = 192;

enum class Side { push, pull };

/// The end of a row of blocks as it is built.
struct End {
    Side side;
    unsigned width;
};

struct Choice {
    BlockPtr block;
    End end;
    bool passesDone = true;
};

using Maker = std::function<std::optional<Choice>(End, std::mt19937&)>;

unsigned draw(std::mt19937& random, unsigned low, unsigned high) {
    return std::uniform_int_distribution<unsigned>(low, high)(random);
}

template <class Fifo>
Maker fifo(Side in, Side out) {
    return [=](End end, std::mt19937& random) -> std::optional<Choice> {
        if (end.side != in) return std::nullopt;
        return Choice{std::make_shared<Fifo>("fifo", false, draw(random, 1, 3), end.width), {out, end.width}};
    };
}

/// A steered block set to pass every word from its first input to its first output.
template <class Steered>
Maker steered(uint64_t select) {
    return [=](End end, std::mt19937&) -> std::optional<Choice> {
        if (end.side != Side::push) return std::nullopt;
        auto block = std::make_shared<Steered>("steered", 4, 0);
        if constexpr (std::is_same_v<Steered, MuxSync>) {
            block->addInput("in");
        } else {
            block->addOutput("out");
        }
        block->getMappedReg("steered_sel")->setData(Data(4, select));
        return Choice{block, end, false};
    };
}

const Maker kMakers[] = {
    fifo<FifoPushToPushSync>(Side::push, Side::push),
    fifo<FifoPushToPullSync>(Side::push, Side::pull),
    fifo<FifoPullToPushSync>(Side::pull, Side::push),
    fifo<FifoPullToPullSync>(Side::pull, Side::pull),
    steered<MuxSync>(0),
    steered<DemuxSync>(0),
    steered<FanoutSync>(1),
    [](End end, std::mt19937&) -> std::optional<Choice> {
        if (end.side != Side::push) return std::nullopt;
        return Choice{std::make_shared<StructToGroupPushDummy>("dummy", 0), end, false};
    },
    [](End end, std::mt19937&) -> std::optional<Choice> {
        if (end.side != Side::pull) return std::nullopt;
        return Choice{std::make_shared<PullToPushAdapterSync>("adapter"), {Side::push, end.width}};
    },
    [](End end, std::mt19937&) -> std::optional<Choice> {
        if (end.side == Side::push) return Choice{std::make_shared<PushStreamStatusSync>("monitor", 4, 32), end};
        return Choice{std::make_shared<PullStreamStatusSync>("monitor", 4, 32), end};
    },
    [](End end, std::mt19937& random) -> std::optional<Choice> {
        const unsigned multiple = draw(random, 1, 4);
        if (end.side != Side::pull || end.width % multiple != 0) return std::nullopt;
        const unsigned width = end.width / multiple;
        return Choice{std::make_shared<DualAspectMuxSync>("narrow", width, multiple), {Side::push, width}};
    },
    [](End end, std::mt19937& random) -> std::optional<Choice> {
        const unsigned multiple = draw(random, 1, 4);
        if (end.side != Side::pull || end.width * multiple > kWidestWord) return std::nullopt;
        return Choice{std::make_shared<DualAspectRegSync>("wide", end.width, multiple),
                      {Side::pull, end.width * multiple}};
    },
};

/// A random row of stream blocks, from a feeder of `kFirstWidth`-bit words on.
struct Row {
    explicit Row(std::mt19937& random) {
        End end{draw(random, 0, 1) == 0 ? Side::push : Side::pull, kFirstWidth};
        const unsigned length = draw(random, 1, 8);
        while (blocks.size() < length) {
            const std::optional<Choice> choice = kMakers[draw(random, 0, std::size(kMakers) - 1)](end, random);
            if (!choice) continue;
            blocks.push_back(choice->block);
            end = choice->end;
            if (dynamic_cast<StreamStatusSync*>(choice->block.get())) monitors.emplace_back(choice->block, end.width);
            passesDone &= choice->passesDone;
            // So many words that no converter is left with part of one.
            wordsPerStream = std::lcm(wordsPerStream, end.width / std::gcd(end.width, kFirstWidth));
        }
    }

    std::vector<BlockPtr> blocks;
    std::vector<std::pair<BlockPtr, unsigned>> monitors;  ///< With the width of the words that they see.
    bool passesDone = true;
    unsigned wordsPerStream = 1;
};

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
        Row row(random);
        const std::vector<Data> words = randomWords(kFirstWidth, row.wordsPerStream * draw(random, 1, 40), trial);
        const std::vector<bool> sent = bitsOf(words);
        Chain chain(row.blocks, words, trial);
        chain.feeder().pauses = randomPauses(trial, 0.3);
        chain.collector().pauses = randomPauses(trial + 1000, 0.3);

        const auto arrived = [&] { return bitsOf(chain.collector().words).size(); };
        bool doneEarly = false;
        bool allArrived = false;
        standardOutputOf([&] {  // Sets the fan-outs' notices aside.
            allArrived = chain.stepUntil(
                [&] {
                    doneEarly |= chain.done() && arrived() < sent.size();
                    return arrived() >= sent.size();
                },
                20'000);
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
