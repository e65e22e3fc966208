#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velethsimd {

/// A command line that makes no sense. The message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    /// An abstract socket name fills the address after its leading zero byte.
    static constexpr size_t kMaxSocketName = 107;
    /// A network device name, without its terminating zero.
    static constexpr size_t kMaxDeviceName = 15;

    /// The arguments come without the program's name. Throws `UsageError`.
    static Options parse(std::span<char* const> arguments);
    static std::string helpText();

    bool help = false;
    std::string tapDevice;  ///< Empty for none.
    std::vector<std::string> socketNames;
};

}  // namespace velethsimd
