#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace vadarovozu::test {

// Draws from a Mersenne twister, whose numbers the standard fixes, by arithmetic of our own: the standard leaves each
// library to map them onto a range its own way, and tests whose results were recorded must draw the same everywhere.
// These map them as the GNU C++ library does, so that the records made with it stay valid.

/// A whole number below `range` (at least 1), as `std::uniform_int_distribution` gives it there.
uint32_t drawBelow(std::mt19937& random, uint32_t range);

/// A whole number from `low` to `high`.
inline unsigned draw(std::mt19937& random, unsigned low, unsigned high) {
    return low + drawBelow(random, high - low + 1);
}

/// True with the chance `probability`, as `std::bernoulli_distribution` gives it there.
bool drawChance(std::mt19937& random, double probability);

/// Puts the items in a random order, as `std::shuffle` does there.
template <class T>
void shuffle(std::vector<T>& items, std::mt19937& random) {
    const uint64_t count = items.size();
    if (count < 2) return;
    if (uint64_t{UINT32_MAX} / count < count) {
        for (size_t i = 1; i < count; ++i) std::swap(items[i], items[drawBelow(random, static_cast<uint32_t>(i + 1))]);
        return;
    }
    // Two places from one draw. With an even count, an odd number of swaps is left, and the first is done alone.
    size_t i = 1;
    if (count % 2 == 0) {
        std::swap(items[i], items[drawBelow(random, 2)]);
        ++i;
    }
    while (i != count) {
        const uint32_t first = static_cast<uint32_t>(i + 1);
        const uint32_t both = drawBelow(random, first * (first + 1));
        std::swap(items[i++], items[both / (first + 1)]);
        std::swap(items[i++], items[both % (first + 1)]);
    }
}

}  // namespace vadarovozu::test
