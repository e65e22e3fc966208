/*
 * Turns the command line into an Options value that is ready for use, or throws UsageError. The
 * callback given to readCommandLine() handles the options as they are read, and the operands are
 * checked as socket names afterwards. A request for help cuts both short.
 */
#include "tools/velethsimd/Options.h"

#include <algorithm>
#include <string_view>

namespace velethsimd {
namespace {

using tools::quote;

// These values index kOptions, so both must keep the same order.
enum Option : size_t { kTap, kHelp };
constexpr tools::OptionSpec kOptions[] = {
    {.name = "tap", .letter = 0, .value = "a device name"},
    {.name = "help", .letter = 'h', .value = nullptr},
};

// Refuses a name that is too long rather than let it be cut: 15 characters pass, 16 do not.
std::string checkedDevice(std::string_view name) {
    if (name.empty() || name.size() > Options::kMaxDeviceName || name.find('/') != std::string_view::npos) {
        throw UsageError("--tap takes a device name of 1 to " + std::to_string(Options::kMaxDeviceName) +
                         " characters, not " + quote(name));
    }
    return std::string(name);
}

}  // namespace

Options Options::parse(int argc, char** argv) {
    Options options;
    const std::vector<std::string_view> operands =
        tools::readCommandLine(argc, argv, kOptions, [&](size_t option, const char* value) {
            if (option == kHelp) {
                options.help = true;
                // Ends the reading, so whatever follows --help is not even checked.
                return false;
            }
            // checkedDevice() lets no empty name through, so a device that is not empty means that
            // --tap came before.
            if (!options.tapDevice.empty()) throw UsageError("only one --tap may be given");
            options.tapDevice = checkedDevice(value);
            return true;
        });
    // Must come before the checks below, or --help alone would fail for want of a socket name.
    if (options.help) return options;
    for (const std::string_view name : operands) {
        // With the zero byte in front, 107 characters just fill the 108 bytes of a Unix socket
        // address.
        if (name.empty() || name.size() > kMaxSocketName) {
            throw UsageError("a socket name has 1 to " + std::to_string(kMaxSocketName) + " characters, not " +
                             quote(name));
        }
        // Caught here, a repeated name gets a clear message; otherwise the second bind would fail
        // with "address in use".
        if (std::ranges::find(options.socketNames, name) != options.socketNames.end()) {
            throw UsageError("socket name " + quote(name) + " given twice");
        }
        options.socketNames.emplace_back(name);
    }
    if (options.socketNames.empty()) throw UsageError("no socket name given");
    return options;
}

// The exit statuses in this text are those that main() returns, so change them together.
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
