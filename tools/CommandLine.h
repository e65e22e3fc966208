#pragma once

#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

/// A command line that makes no sense. The message says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An option that a tool takes.
struct OptionSpec {
    const char* name;  ///< The long form, without its "--".
    char letter;       ///< The short form, or 0 for none.
    /// What the option's value is, as in "--cycles needs a number"; null for an option without a value.
    const char* value;
};

/// Reads a command line with the C library's `getopt_long`, in its usual forms: options before, between and after the
/// operands, "--name value" and "--name=value", an unambiguous abbreviation of a name, and "--" before operands that
/// start with '-'. Calls `take` for each option in turn, with its place in `options` and its value (null for none);
/// once `take` returns false, the rest of the line is left unread. Returns the operands, or throws `UsageError` for
/// an unknown option or a missing value, whatever `POSIXLY_CORRECT` says. `argv` is `main`'s.
std::vector<std::string_view> readCommandLine(int argc, char** argv, std::span<const OptionSpec> options,
                                              const std::function<bool(size_t option, const char* value)>& take);

/// The text between single quotes.
std::string quote(std::string_view text);

}  // namespace tools
