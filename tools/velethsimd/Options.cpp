#include "tools/velethsimd/Options.h"

#include <algorithm>
#include <string_view>

namespace velethsimd {
namespace {

std::string quote(std::string_view text) {
    return std::string("'").append(text).append("'");
}

std::string checkedDevice(std::string_view name) {
    if (name.empty() || name.size() > Options::kMaxDeviceName || name.find('/') != std::string_view::npos) {
        throw UsageError("--tap takes a device name of 1 to " + std::to_string(Options::kMaxDeviceName) +
                         " characters, not " + quote(name));
    }
    return std::string(name);
}

}  // namespace

Options Options::parse(std::span<char* const> arguments) {
    constexpr std::string_view kTapWithValue = "--tap=";
    Options options;
    for (auto next = arguments.begin(); next != arguments.end();) {
        const std::string_view argument = *next++;
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return options;
        }
        if (argument == "--tap" || argument.starts_with(kTapWithValue)) {
            if (!options.tapDevice.empty()) throw UsageError("only one --tap may be given");
            if (argument == "--tap" && next == arguments.end()) throw UsageError("--tap needs a device name");
            options.tapDevice = checkedDevice(argument == "--tap" ? *next++ : argument.substr(kTapWithValue.size()));
        } else if (argument.starts_with('-')) {
            throw UsageError("unknown option " + quote(argument));
        } else if (argument.empty() || argument.size() > kMaxSocketName) {
            throw UsageError("a socket name has 1 to " + std::to_string(kMaxSocketName) + " characters, not " +
                             quote(argument));
        } else if (std::ranges::find(options.socketNames, argument) != options.socketNames.end()) {
            throw UsageError("socket name " + quote(argument) + " given twice");
        } else {
            options.socketNames.emplace_back(argument);
        }
    }
    if (options.socketNames.empty()) throw UsageError("no socket name given");
    return options;
}

std::string Options::helpText() {
    return "Usage: velethsimd [--tap DEVICE] SOCKET_NAME...\n"
           "\n"
           "Links the Ethernet ports of simulations, like a hub. It listens on a Unix-domain socket of kind\n"
           "SOCK_SEQPACKET in the abstract namespace under each SOCKET_NAME, and takes every simulation that\n"
           "connects there as a port. Each frame that a port sends, as one datagram, goes to all the other ports.\n"
           "A port that leaves is forgotten, and a frame that a port has no room for is lost for that port only.\n"
           "It says \"Ready.\" once it listens, and stops on SIGINT or SIGTERM.\n"
           "\n"
           "  --tap DEVICE   also make the TAP device DEVICE a port, so that the kernel's network stack takes part\n"
           "  -h, --help     show this text\n"
           "\n"
           "Exit status: 0 once stopped by a signal, 1 if a socket or the device cannot be opened, 2 for a bad\n"
           "command line.\n";
}

}  // namespace velethsimd
