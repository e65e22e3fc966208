#pragma once

#include <cstdint>

namespace vadarovozu::bench {

/// How often any thread of the process has called `operator new`.
uint64_t heapAllocations();

}  // namespace vadarovozu::bench
