#pragma once

#include "core/SourceLocation.h"

namespace vadarovozu {

/// Prints the failed check on standard error and aborts the process.
[[noreturn, gnu::cold]] void failAssertion(const char* check, SourceLocation where);

}  // namespace vadarovozu

/// Checks, in every build type, for a mistake in our own code or in the construction of a design. Whatever a host, a
/// file or a stream's data can cause is thrown instead: see `VELSIM_THROW`.
#define VELSIM_ASSERT(condition) \
    (__builtin_expect(static_cast<bool>(condition), 1) ? void() : ::vadarovozu::failAssertion(#condition, VELSIM_HERE))
