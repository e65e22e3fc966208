#pragma once

// Traces and assertions. Both go to standard output.

#include <cstdint>

namespace vadarovozu {

// The masks of traces. They combine with `|`; the last three are levels and exclude one another.
constexpr uint8_t kTrace = 0x80;
constexpr uint8_t kTraceFlow = kTrace | 0x40;
constexpr uint8_t kTraceState = kTrace | 0x20;
constexpr uint8_t kTraceWarning = kTrace | 1;
constexpr uint8_t kTraceSerious = kTrace | 2;
constexpr uint8_t kTraceSevere = kTrace | 3;

/// Switches on every trace whose mask shares a bit with it: 0 for none, `kTrace` for all.
extern uint8_t debug_flags;

inline bool netstack_tracing(uint8_t mask) {
    return (debug_flags & mask) != 0;
}

/// Prints one line if `mask` is switched on. The format brings no newline of its own.
[[gnu::format(printf, 2, 3)]] void netstack_trace(uint8_t mask, const char* format, ...);

/// Reports a failed check with the caller's line and module, and aborts the process.
[[noreturn, gnu::cold]] void netstack_fail(const char* text, int line = __builtin_LINE(),
                                           const char* file = __builtin_FILE());

/// Guards against mistakes in the stack or in its caller. Nothing that the network sends may fail one.
inline void netstack_assert(bool holds, const char* text, int line = __builtin_LINE(),
                            const char* file = __builtin_FILE()) {
    if (!holds) netstack_fail(text, line, file);
}

}  // namespace vadarovozu
