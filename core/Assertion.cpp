#include "core/Assertion.h"

#include <cstdio>
#include <cstdlib>

namespace vadarovozu {

void failAssertion(const char* check, SourceLocation where) {
    // Neither allocates nor takes a lock of ours: either may be what is broken.
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", where.file, where.line, where.function, check);
    std::abort();
}

}  // namespace vadarovozu
