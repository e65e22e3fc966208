#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {

using BlockPtr = std::shared_ptr<ManagerBlockSync>;

/// Blocks in a row, joined by their ports 0, between a feeder and a collector of the kinds that fit. The feeder ends
/// after its last word.
class Chain : public TestDesign {
public:
    /// The blocks run from the feeder to the collector, or in a random order if a seed is given.
    Chain(std::vector<BlockPtr> blocks, const std::vector<Data>& words, unsigned orderSeed = 0);

    Feeder& feeder() const { return dynamic_cast<Feeder&>(*m_row.front()); }
    Collector& collector() const { return dynamic_cast<Collector&>(*m_row.back()); }

    /// Whether the collector sees the end of its stream.
    bool done() const;

    /// From the feeder to the collector.
    const std::vector<BlockPtr>& row() const { return m_row; }

private:
    std::vector<BlockPtr> m_row;
};

/// What happens around a block, one column per cycle.
struct Timeline {
    std::string starved;    ///< '#' where the feeder holds back.
    std::string stalled;    ///< '#' where the collector does.
    std::string delivered;  ///< The low byte of the word that arrives, as a character.
    std::string done;       ///< '#' where the collector sees the end of the stream once the cycle is over.

    bool operator==(const Timeline&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Timeline& timeline);
};

/// One 8-bit word for each character.
std::vector<Data> letters(const std::string& text);

/// Sends `words` through `block` with the pauses of `expected`, and returns what really happened.
Timeline observe(BlockPtr block, const std::vector<Data>& words, const Timeline& expected, unsigned orderSeed = 0);

/// Expects each timeline of a block that `make` builds and that is sent `words`, in several orders of the design.
void expectTimelines(const std::function<BlockPtr()>& make, const std::vector<Data>& words,
                     const std::vector<Timeline>& cases);

/// The same for a new `Block("block", arguments...)`.
template <class Block, class... Arguments>
void expectTimelines(const std::vector<Data>& words, const std::vector<Timeline>& cases, Arguments... arguments) {
    expectTimelines([=] { return std::make_shared<Block>("block", arguments...); }, words, cases);
}

}  // namespace vadarovozu::test
