#include "bench/HeapCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constinit std::atomic<uint64_t> g_allocations = 0;

}  // namespace

uint64_t vadarovozu::bench::heapAllocations() {
    return g_allocations;
}

// The array and no-throw forms of the standard library call these.

void* operator new(size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* const memory = std::malloc(size > 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, size_t /*size*/) noexcept {
    std::free(memory);
}
