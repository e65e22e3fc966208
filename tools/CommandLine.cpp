#include "tools/CommandLine.h"

#include <getopt.h>

namespace tools {
namespace {

/// Options without a letter are told apart by values past those of every letter.
constexpr int kFirstLongOnly = 256;

/// What `getopt_long` answers for an operand when it keeps the line's order.
constexpr int kOperand = 1;

int valueOf(const OptionSpec& option, size_t index) {
    return option.letter != 0 ? option.letter : kFirstLongOnly + static_cast<int>(index);
}

/// What `getopt_long` has just refused: `lastRead` is the element of the line that it read last.
[[noreturn]] void throwMisused(std::span<const OptionSpec> options, bool missingValue, std::string_view lastRead) {
    for (size_t i = 0; i < options.size(); ++i) {
        if (optopt != valueOf(options[i], i)) continue;
        const std::string name = "--" + std::string(options[i].name);
        throw UsageError(missingValue ? name + " needs " + options[i].value : name + " takes no value");
    }
    // An unknown letter may sit amid others in one element, and an unknown name is the whole element.
    throw UsageError("unknown option " + quote(optopt != 0 ? std::string{'-', static_cast<char>(optopt)} : lastRead));
}

}  // namespace

std::string quote(std::string_view text) {
    return std::string("'").append(text).append("'");
}

std::vector<std::string_view> readCommandLine(int argc, char** argv, std::span<const OptionSpec> options,
                                              const std::function<bool(size_t option, const char* value)>& take) {
    // A leading '-' hands over the operands in their places, as options of value 1, whatever the environment says of
    // the order; then ':' tells a missing value from an unknown option, and no text goes to standard error of itself.
    std::string letters = "-:";
    std::vector<option> table;
    for (size_t i = 0; i < options.size(); ++i) {
        const OptionSpec& wanted = options[i];
        if (wanted.letter != 0) letters.append(1, wanted.letter).append(wanted.value ? ":" : "");
        table.push_back({wanted.name, wanted.value ? required_argument : no_argument, nullptr, valueOf(wanted, i)});
    }
    table.push_back({});

    opterr = 0;
    optind = 0;  // Starts afresh, should another line have been read before.
    std::vector<std::string_view> operands;
    for (int found = 0; (found = getopt_long(argc, argv, letters.c_str(), table.data(), nullptr)) != -1;) {
        if (found == kOperand) {
            operands.emplace_back(optarg);
            continue;
        }
        if (found == '?' || found == ':') throwMisused(options, found == ':', argv[optind - 1]);
        for (size_t i = 0; i < options.size(); ++i) {
            if (found == valueOf(options[i], i) && !take(i, options[i].value ? optarg : nullptr)) return {};
        }
    }
    // Those after "--".
    operands.insert(operands.end(), argv + optind, argv + argc);
    return operands;
}

}  // namespace tools
