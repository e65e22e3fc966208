#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace velsimhost {

/// A command line that makes no sense. The message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    static constexpr uint64_t kDefaultCycles = 10'000'000;
    /// The count ends one above the limit, and must still fit its 48 bits.
    static constexpr uint64_t kMaxCycles = (uint64_t{1} << 48) - 2;

    /// The arguments come without the program's name. Throws `UsageError`.
    static Options parse(std::span<char* const> arguments);
    static std::string helpText();

    bool help = false;
    std::string library;
    uint64_t cycles = kDefaultCycles;
};

}  // namespace velsimhost
