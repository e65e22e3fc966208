#pragma once

#include <chrono>
#include <thread>

namespace vadarovozu::test {

/// So generous that only a hang meets it.
constexpr std::chrono::seconds kDeadline(60);

/// Polls until `condition` holds. False after `kDeadline`.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace vadarovozu::test
