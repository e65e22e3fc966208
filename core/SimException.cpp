/*
 * Appends the call stack to the message once, when the exception is constructed, so that what()
 * only returns stored text.
 */
#include "core/SimException.h"

#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <boost/format.hpp>

namespace vadarovozu {
namespace {

constexpr int kMaxFrames = 10;

std::string backtraceText() {
    std::array<void*, kMaxFrames> frames{};
    const int count = backtrace(frames.data(), kMaxFrames);
    // backtrace_symbols puts the pointers and their texts in one allocated block, so a single free
    // releases both. On failure it returns null, and the loop then adds no frames.
    const std::unique_ptr<char*[], decltype(&std::free)> lines(backtrace_symbols(frames.data(), count), &std::free);

    std::string text = "\n Backtrace: ";
    for (int i = 0; lines && i < count; ++i) text.append("\n").append(lines[i]);
    return text;
}

}  // namespace

SimException::SimException(const boost::format& message) : SimException(message.str()) {}

SimException::SimException(const std::string& message) : m_message(message + backtraceText()) {}

const char* SimException::what() const noexcept {
    return m_message.c_str();
}

void throwSimException(SourceLocation where, const std::string& message) {
    throwFrom(where, SimException(message));
}

}  // namespace vadarovozu
