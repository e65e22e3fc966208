#include "core/Notice.h"

#include <iostream>
#include <mutex>

namespace vadarovozu {
namespace {

/// Guards our use of `std::cout` and `std::cerr`, which stop being thread-safe once a host unties them from C's stdio.
constinit std::mutex g_standardStreamsMutex;

std::unique_lock<std::mutex> lockIfShared(const std::ostream& stream) {
    if (&stream != &std::cout && &stream != &std::cerr) return {};
    return std::unique_lock(g_standardStreamsMutex);
}

}  // namespace

void writeText(std::ostream& stream, std::string_view text) {
    const auto lock = lockIfShared(stream);
    stream.write(text.data(), std::ssize(text));
}

void flushText(std::ostream& stream) {
    const auto lock = lockIfShared(stream);
    stream.flush();
}

void writeToStandardOutput(std::string_view text) {
    writeText(std::cout, text);
    flushText(std::cout);
}

void writeToStandardError(std::string_view text) {
    writeText(std::cerr, text);
    flushText(std::cerr);
}

}  // namespace vadarovozu
