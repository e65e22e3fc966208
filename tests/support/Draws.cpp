#include "tests/support/Draws.h"

#include <cmath>

namespace vadarovozu::test {

uint32_t drawBelow(std::mt19937& random, uint32_t range) {
    // The high half of a 64-bit product, with the draws that would make some results likelier than others drawn again.
    uint64_t product = uint64_t{random()} * range;
    auto low = static_cast<uint32_t>(product);
    if (low < range) {
        const uint32_t threshold = (0U - range) % range;
        while (low < threshold) {
            product = uint64_t{random()} * range;
            low = static_cast<uint32_t>(product);
        }
    }
    return static_cast<uint32_t>(product >> 32);
}

bool drawChance(std::mt19937& random, double probability) {
    // 53 bits of a fraction from two draws, low one first.
    constexpr double kDrawRange = 4294967296.0;
    const double low = static_cast<double>(random());
    const double sum = low + static_cast<double>(random()) * kDrawRange;
    double fraction = sum / (kDrawRange * kDrawRange);
    if (fraction >= 1) fraction = std::nextafter(1.0, 0.0);
    return fraction < probability;
}

}  // namespace vadarovozu::test
