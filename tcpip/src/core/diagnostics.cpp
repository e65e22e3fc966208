/*
 * Prints traces and failed checks to standard output; a failed check also ends the process.
 * module_of turns the source path into the module name that the failure reports.
 */
#include "tcpip/src/core/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace vadarovozu {

uint8_t debug_flags = 0;

namespace {

// Characters without the terminator; vsnprintf cuts a longer trace here.
constexpr size_t kLongestTrace = 255;

/// "tcpip/src/core/mem.cpp" is the module "src/core/mem". TCP's three modules are split over more files, each of
/// which reports under the module that it is a part of.
std::string module_of(std::string_view file) {
    static constexpr std::pair<std::string_view, std::string_view> kPartsOfTcp[] = {
        {"tcp_lists", "tcp"},  {"tcp_seg", "tcp"},        {"tcp_timers", "tcp"},
        {"tcp_debug", "tcp"},  {"tcp_queue", "tcp_out"},  {"tcp_packet", "tcp_out"},
        {"tcp_ack", "tcp_in"}, {"tcp_receive", "tcp_in"}, {"tcp_states", "tcp_in"},
    };
    // The last "src/" counts, and a path without one stays whole. "tcpip/src/core/tcp_ack.cpp"
    // becomes "src/core/tcp_ack" and finally "src/core/tcp_in".
    if (const size_t start = file.rfind("src/"); start != std::string_view::npos) file.remove_prefix(start);
    file = file.substr(0, file.rfind('.'));
    // Without a slash rfind gives npos, which wraps to 0 when 1 is added, so the whole name is the
    // stem.
    const size_t stem = file.rfind('/') + 1;
    for (const auto& [part, module] : kPartsOfTcp) {
        if (file.substr(stem) == part) return std::string(file.substr(0, stem)) + std::string(module);
    }
    return std::string(file);
}

}  // namespace

void netstack_trace(uint8_t mask, const char* format, ...) {
    if (!netstack_tracing(mask)) return;
    char line[kLongestTrace + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    std::puts(line);
}

void netstack_fail(const char* text, int line, const char* file) {
    std::printf("Assertion \"%s\" failed at line %d in %s\n", text, line, module_of(file).c_str());
    // abort need not flush the streams, so the message could be lost without this.
    std::fflush(nullptr);
    std::abort();
}

}  // namespace vadarovozu
