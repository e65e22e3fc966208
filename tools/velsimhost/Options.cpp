#include "tools/velsimhost/Options.h"

#include <charconv>
#include <string_view>

namespace velsimhost {
namespace {

std::string quote(std::string_view text) {
    return std::string("'").append(text).append("'");
}

uint64_t parseCycles(std::string_view text) {
    const char* const end = text.data() + text.size();
    uint64_t cycles = 0;
    const std::from_chars_result result = std::from_chars(text.data(), end, cycles);
    if (result.ec != std::errc() || result.ptr != end || cycles > Options::kMaxCycles) {
        throw UsageError("--cycles takes a whole number from 0 to " + std::to_string(Options::kMaxCycles) + ", not " +
                         quote(text));
    }
    return cycles;
}

}  // namespace

Options Options::parse(std::span<char* const> arguments) {
    constexpr std::string_view kCyclesWithValue = "--cycles=";
    Options options;
    for (auto next = arguments.begin(); next != arguments.end();) {
        const std::string_view argument = *next++;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--cycles") {
            if (next == arguments.end()) throw UsageError("--cycles needs a number");
            options.cycles = parseCycles(*next++);
        } else if (argument.starts_with(kCyclesWithValue)) {
            options.cycles = parseCycles(argument.substr(kCyclesWithValue.size()));
        } else if (argument.starts_with('-')) {
            throw UsageError("unknown option " + quote(argument));
        } else if (options.library.empty()) {
            options.library = argument;
        } else {
            throw UsageError("unexpected argument " + quote(argument) + " after the library");
        }
    }
    if (options.library.empty()) throw UsageError("no library given");
    return options;
}

std::string Options::helpText() {
    return "Usage: velsimhost [--cycles N] LIBRARY\n"
           "\n"
           "Loads the simulation library at the path LIBRARY, shows what its design says of itself, and times a run.\n"
           "The design must count its cycles as the shipped one does. With limit N, the count ends at N + 1.\n"
           "\n"
           "  --cycles N   the cycle limit (default " +
           std::to_string(kDefaultCycles) +
           ")\n"
           "  -h, --help   show this text\n"
           "\n"
           "Exit status: 0 after a complete run, 1 if loading or simulating fails, 2 for a bad command line.\n";
}

}  // namespace velsimhost
