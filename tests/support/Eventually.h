#pragma once

#include <chrono>
#include <thread>

namespace vadarovozu::test {

/// Polls until `condition` holds. False after a deadline so generous that only a hang meets it.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace vadarovozu::test
