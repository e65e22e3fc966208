#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vadarovozu::test {

/// Bytes that depend on the seed, look random and are the same in every run. Seeds 0 and 1 give the same bytes.
inline std::vector<uint8_t> noise(size_t size, uint32_t seed = 1) {
    std::minstd_rand random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random() >> 8);
    return bytes;
}

}  // namespace vadarovozu::test
