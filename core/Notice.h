#pragma once

#include <iosfwd>
#include <string_view>

#include "core/Message.h"

namespace vadarovozu {

/// Writes a text in one piece, leaving the stream's format flags alone. All simulations of a process share standard
/// output and standard error, so these two functions take a process-wide lock for those streams.
void writeText(std::ostream& stream, std::string_view text);
void flushText(std::ostream& stream);

/// These also flush.
void writeToStandardOutput(std::string_view text);
void writeToStandardError(std::string_view text);

/// Formats like `formatMessage` and writes to standard output. No line feed is added.
template <class... Arguments>
[[gnu::cold, gnu::noinline]] void printNotice(std::string_view format, const Arguments&... arguments) {
    writeToStandardOutput(formatMessage(format, arguments...));
}

/// The same for standard error.
template <class... Arguments>
[[gnu::cold, gnu::noinline]] void printError(std::string_view format, const Arguments&... arguments) {
    writeToStandardError(formatMessage(format, arguments...));
}

}  // namespace vadarovozu
