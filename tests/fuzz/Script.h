#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace vadarovozu::test {

/// A fuzzer's input, read from the front as a series of decisions. Beyond its end it reads as zeros, so the first
/// of any options should be the most ordinary one.
class Script {
public:
    explicit Script(std::span<const uint8_t> input) : m_rest(input) {}

    bool ended() const { return m_rest.empty(); }

    uint8_t byte() {
        if (ended()) return 0;
        const uint8_t first = m_rest.front();
        m_rest = m_rest.subspan(1);
        return first;
    }

    bool flag() { return byte() % 2 != 0; }

    uint16_t word() {
        const uint8_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }

    std::vector<uint8_t> bytes(size_t count) {
        std::vector<uint8_t> result(count);
        for (uint8_t& each : result) each = byte();
        return result;
    }

    template <typename T>
    T oneOf(std::initializer_list<T> options) {
        return options.begin()[byte() % options.size()];
    }

    /// Mostly one of the values that are likely to matter, but sometimes any at all.
    template <typename T>
    T mostlyOneOf(std::initializer_list<T> likely) {
        const size_t choice = byte() % (likely.size() + 1);
        return choice < likely.size() ? likely.begin()[choice] : static_cast<T>(word());
    }

private:
    std::span<const uint8_t> m_rest;
};

}  // namespace vadarovozu::test
