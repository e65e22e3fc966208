#pragma once

#include <cstdint>
#include <string>

#include "tools/CommandLine.h"

namespace velsimhost {

using tools::UsageError;

struct Options {
    static constexpr uint64_t kDefaultCycles = 10'000'000;
    /// The count ends one above the limit, and must still fit its 48 bits.
    static constexpr uint64_t kMaxCycles = (uint64_t{1} << 48) - 2;

    /// Takes `main`'s arguments, and may change their order. Throws `UsageError`.
    static Options parse(int argc, char** argv);
    static std::string helpText();

    bool help = false;
    std::string library;
    uint64_t cycles = kDefaultCycles;
};

}  // namespace velsimhost
