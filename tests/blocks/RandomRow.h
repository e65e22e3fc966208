#pragma once

#include <random>
#include <utility>
#include <vector>

#include "tests/blocks/Chain.h"
#include "tests/support/Draws.h"

namespace vadarovozu::test {

/// A random row of one to eight stream blocks of every kind that passes a stream through, from a feeder of 24-bit
/// words on. The same state of `random` gives the same row. The run-length expander, which makes a stream of its own
/// out of what it is given, is one of the kinds only when asked for.
struct RandomRow {
    static constexpr unsigned kFirstWidth = 24;

    explicit RandomRow(std::mt19937& random, bool withExpander = false);

    std::vector<BlockPtr> blocks;
    std::vector<std::pair<BlockPtr, unsigned>> monitors;  ///< With the width of the words that they see.
    bool passesDone = true;
    unsigned wordsPerStream = 1;  ///< Streams of a multiple of this many words leave no converter holding part of one.
};

}  // namespace vadarovozu::test
