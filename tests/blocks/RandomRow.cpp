/*
 * Builds a row of blocks by drawing makers from a table and keeping those that fit the open end of
 * the row. That end is a link kind and a word width; a maker either declines it or returns a block
 * together with the new end. The constructor appends the block, moves the end on and gathers what
 * a user of the row must know about its monitors, its done signal and its word alignment. The
 * blocks are not connected here. Makers and constructor share one random engine, so the number and
 * order of draws decide the row.
 */
#include "tests/blocks/RandomRow.h"

#include <functional>
#include <numeric>
#include <optional>

#include "blocks/DualAspectMux.h"
#include "blocks/DualAspectReg.h"
#include "blocks/Fifos.h"
#include "blocks/PullToPushAdapter.h"
#include "blocks/Routers.h"
#include "blocks/RunLengthExpander.h"
#include "blocks/StreamStatus.h"

namespace vadarovozu::test {
namespace {

// Limits widening only: from 96 bits, a multiple of 2 gives 192 and is allowed, while 3 gives 288
// and is declined.
constexpr unsigned kWidestWord = 192;

enum class Side { push, pull };

/// The end of a row of blocks as it is built.
struct End {
    Side side;
    unsigned width;
};

// Holds the end as it is after the block. One block with passesDone false makes the flag false for
// the whole row.
struct Choice {
    BlockPtr block;
    End end;
    bool passesDone = true;
};

using Maker = std::function<std::optional<Choice>(End, std::mt19937&)>;

// Declines a wrong side before drawing, so a refusal takes no further number from the engine. The
// sides are captured by value because the maker outlives this call.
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
        // MuxSync and DemuxSync take a port number, so 0 is the first port; FanoutSync takes a
        // mask, so 1 sets the bit of output 0.
        block->getMappedReg("steered_sel")->setData(Data(4, select));
        return Choice{block, end, false};
    };
}

// The drawn number is an index into this table, so moving an entry changes the rows that a given
// seed yields.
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
        // Drawn before the check, so even a refusal advances the engine. A 24-bit end with a
        // multiple of 3 becomes 8 bits wide; a 7-bit end with a multiple of 2 is declined.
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
    // Last, so that the rows drawn without it stay as they are.
    [](End end, std::mt19937& random) -> std::optional<Choice> {
        if (end.side != Side::push) return std::nullopt;
        // The new width has nothing to do with the old one, since the expander packs bits of its
        // own making.
        const unsigned width = draw(random, 1, 64);
        return Choice{std::make_shared<RunLengthExpanderSync>("expander", 0, static_cast<int>(width)),
                      {Side::push, width},
                      false};
    },
};

}  // namespace

RandomRow::RandomRow(std::mt19937& random, bool withExpander) {
    // Leaving out the expander just shortens the range by one, which works only while it is the
    // last entry.
    const size_t kinds = std::size(kMakers) - (withExpander ? 0 : 1);
    End end{draw(random, 0, 1) == 0 ? Side::push : Side::pull, kFirstWidth};
    const unsigned length = draw(random, 1, 8);
    // Declined draws do not count towards the length. The loop cannot get stuck, because the
    // monitor's maker accepts either side at any width.
    while (blocks.size() < length) {
        const std::optional<Choice> choice = kMakers[draw(random, 0, static_cast<unsigned>(kinds) - 1)](end, random);
        if (!choice) continue;
        blocks.push_back(choice->block);
        end = choice->end;
        if (dynamic_cast<StreamStatusSync*>(choice->block.get())) monitors.emplace_back(choice->block, end.width);
        passesDone &= choice->passesDone;
        // A word of this width lines up with the feeder's words after width / gcd(width, 24) of
        // them: 1 for 8 bits, 3 for 36 bits, 4 for 96 bits. The least common multiple suits every
        // width in the row, so 36 and 96 together need 12.
        wordsPerStream = std::lcm(wordsPerStream, end.width / std::gcd(end.width, kFirstWidth));
    }
}

}  // namespace vadarovozu::test
