#include "tests/blocks/Chain.h"

#include <algorithm>
#include <random>
#include <utility>

#include "tests/support/Draws.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

template <class Side>
Side* sideOf(const BlockPtr& block) {
    return dynamic_cast<Side*>(block.get());
}

void connect(const BlockPtr& from, const BlockPtr& to) {
    if (auto* const source = sideOf<PushSourceSync>(from)) {
        source->connectPushOutput(0, dynamic_cast<PushSinkSync&>(*to), 0);
    } else {
        dynamic_cast<PullSinkSync&>(*to).connectPullInput(0, dynamic_cast<PullSourceSync&>(*from), 0);
    }
}

BlockPtr feederFor(const BlockPtr& block) {
    if (sideOf<PushSinkSync>(block)) return std::make_shared<PushFeeder>();
    return std::make_shared<PullFeeder>();
}

BlockPtr collectorFor(const BlockPtr& block) {
    if (sideOf<PushSourceSync>(block)) return std::make_shared<PushCollector>();
    return std::make_shared<PullCollector>();
}

}  // namespace

Chain::Chain(std::vector<BlockPtr> blocks, const std::vector<Data>& words, unsigned orderSeed)
    : m_row(std::move(blocks)) {
    m_row.insert(m_row.begin(), feederFor(m_row.front()));
    m_row.push_back(collectorFor(m_row.back()));
    for (size_t i = 1; i < m_row.size(); ++i) connect(m_row[i - 1], m_row[i]);
    feeder().feed(words);
    feeder().ends = true;

    std::vector<BlockPtr> order = m_row;
    if (orderSeed != 0) {
        std::mt19937 random(orderSeed);
        shuffle(order, random);
    }
    for (const BlockPtr& block : order) addBlock(*block);
}

bool Chain::done() const {
    if (const auto* const sink = sideOf<PushSinkSync>(m_row.back())) return sink->isPushInputDone(0);
    return dynamic_cast<PullSinkSync&>(*m_row.back()).isPullInputDone(0);
}

std::ostream& operator<<(std::ostream& out, const Timeline& timeline) {
    return out << "\nstarved   " << timeline.starved << "\nstalled   " << timeline.stalled << "\ndelivered "
               << timeline.delivered << "\ndone      " << timeline.done;
}

std::vector<Data> letters(const std::string& text) {
    return wordsOf(8, {text.begin(), text.end()});
}

Timeline observe(BlockPtr block, const std::vector<Data>& words, const Timeline& expected, unsigned orderSeed) {
    Chain chain({std::move(block)}, words, orderSeed);
    chain.feeder().pauses = pausesAt(expected.starved);
    chain.collector().pauses = pausesAt(expected.stalled);

    Timeline seen{expected.starved, expected.stalled, "", ""};
    const std::vector<Data>& arrived = chain.collector().words;
    while (seen.delivered.size() < expected.delivered.size()) {
        const size_t before = arrived.size();
        chain.step();
        seen.delivered += arrived.size() > before ? static_cast<char>(arrived.back().toUInt64()) : '.';
        seen.done += chain.done() ? '#' : '.';
    }
    return seen;
}

void expectTimelines(const std::function<BlockPtr()>& make, const std::vector<Data>& words,
                     const std::vector<Timeline>& cases) {
    // What a block sees must not depend on where it stands in the design.
    constexpr unsigned kOrders = 6;
    for (const Timeline& expected : cases) {
        for (unsigned seed = 0; seed < kOrders; ++seed) {
            Timeline seen;
            standardOutputOf([&] { seen = observe(make(), words, expected, seed); });  // Sets notices aside.
            EXPECT_EQ(seen, expected) << "in design order " << seed;
        }
    }
}

}  // namespace vadarovozu::test
