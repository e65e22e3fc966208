#include "tcpip/src/core/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vadarovozu {

uint8_t debug_flags = 0;

namespace {

constexpr size_t kLongestTrace = 255;

/// "tcpip/src/core/mem.cpp" is the module "src/core/mem".
std::string module_of(std::string_view file) {
    if (const size_t start = file.rfind("src/"); start != std::string_view::npos) file.remove_prefix(start);
    return std::string(file.substr(0, file.rfind('.')));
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
    std::fflush(nullptr);
    std::abort();
}

}  // namespace vadarovozu
