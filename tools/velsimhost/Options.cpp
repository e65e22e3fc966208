/*
 * Turns the command line into the library path and cycle limit of a run, or throws UsageError.
 * Options are handled in a callback while readCommandLine() goes through the line, and the
 * operands it returns must then yield exactly one library. A request for help skips that last
 * check.
 */
#include "tools/velsimhost/Options.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace velsimhost {
namespace {

using tools::quote;

// These values index kOptions, so both must keep the same order.
enum Option : size_t { kCycles, kHelp };
constexpr tools::OptionSpec kOptions[] = {
    {.name = "cycles", .letter = 0, .value = "a number"},
    {.name = "help", .letter = 'h', .value = nullptr},
};

// std::from_chars takes no sign, space or "0x" prefix, and reports an empty text or an overflow in
// `ec`. It stops at the first character that is not a digit, so "12x" gives 12 with `ptr` short of
// the end, which is refused too.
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

Options Options::parse(int argc, char** argv) {
    Options options;
    const std::vector<std::string_view> operands =
        tools::readCommandLine(argc, argv, kOptions, [&](size_t option, const char* value) {
            if (option == kHelp) {
                options.help = true;
                return false;
            }
            // If --cycles is repeated, the last one counts, though each must be valid.
            options.cycles = parseCycles(value);
            return true;
        });
    if (options.help) return options;
    // An empty argument names no library, so the first that is not empty is the library.
    const auto library = std::ranges::find_if(operands, [](std::string_view operand) { return !operand.empty(); });
    if (library == operands.end()) throw UsageError("no library given");
    // Only empty arguments before the library are skipped. One after it is refused like any other.
    if (library + 1 != operands.end()) {
        throw UsageError("unexpected argument " + quote(library[1]) + " after the library");
    }
    options.library = *library;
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
