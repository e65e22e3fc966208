#pragma once

#include <string>
#include <vector>

#include "tools/CommandLine.h"

namespace velethsimd {

using tools::UsageError;

struct Options {
    /// An abstract socket name fills the address after its leading zero byte.
    static constexpr size_t kMaxSocketName = 107;
    /// A network device name, without its terminating zero.
    static constexpr size_t kMaxDeviceName = 15;

    /// Takes `main`'s arguments, and may change their order. Throws `UsageError`.
    static Options parse(int argc, char** argv);
    static std::string helpText();

    bool help = false;
    std::string tapDevice;  ///< Empty for none.
    std::vector<std::string> socketNames;
};

}  // namespace velethsimd
