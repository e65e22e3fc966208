#pragma once

// The stack's heap: first fit over `kHeapSize` bytes, of which every block spends eight on its header.

#include <cstdint>

namespace vadarovozu {

constexpr uint16_t kHeapBlockHeader = 8;

/// Makes the whole heap one free block.
void mem_init();

/// Null for size 0 and when no block is large enough. The memory is aligned to `kMemAlignment` only.
void* mem_malloc(uint16_t size);

/// Zeroed memory for `count` objects, or null.
void* mem_calloc(uint16_t count, uint16_t size);

/// Shrinks a block where it lies and returns it. Null for a size beyond the heap's; growing is fatal.
void* mem_trim(void* mem, uint16_t new_size);

/// Null is ignored.
void mem_free(void* mem);

}  // namespace vadarovozu
