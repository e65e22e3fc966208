#include "tcpip/src/core/mem.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/poison.h"

namespace vadarovozu {
namespace {

/// Stands in front of every block. `next` and `prev` are the offsets of its neighbours' headers.
/// Two free blocks are never neighbours, and a used block without data marks the end.
struct alignas(kMemAlignment) Block {
    uint16_t next;
    uint16_t prev;
    bool used;
};
static_assert(sizeof(Block) == kHeapBlockHeader);

constexpr size_t kSmallestSplit = kHeapBlockHeader + kMinHeapBlock;

alignas(Block) uint8_t ram_heap[kHeapSize + 2 * kHeapBlockHeader + kMemAlignment];

/// The lowest free block, or the end marker. Searches start here.
Block* lfree;

Block* block_at(size_t offset) {
    return reinterpret_cast<Block*>(ram_heap + offset);
}

uint16_t offset_of(const Block* block) {
    return static_cast<uint16_t>(reinterpret_cast<const uint8_t*>(block) - ram_heap);
}

size_t data_size(const Block* block) {
    return block->next - offset_of(block) - kHeapBlockHeader;
}

size_t data_size_for(uint16_t request) {
    return std::max<size_t>(mem_align_size(request), kMinHeapBlock);
}

bool is_in_heap(const void* mem) {
    return reinterpret_cast<uintptr_t>(mem) - reinterpret_cast<uintptr_t>(ram_heap + kHeapBlockHeader) <
           kHeapSize - kHeapBlockHeader;
}

Block* make_block(size_t offset, const Block& fields) {
    mem_unpoison(ram_heap + offset, sizeof(Block));
    return new (ram_heap + offset) Block(fields);
}

void link(Block* block, uint16_t next) {
    block->next = next;
    if (next != kHeapSize) block_at(next)->prev = offset_of(block);
}

void note_free(Block* block) {
    lfree = std::min(lfree, block);
    mem_poison(block + 1, data_size(block));
}

/// Leaves `block` with `size` bytes, and makes all from there up to the header at `end` a free block.
void free_tail(Block* block, size_t size, uint16_t end) {
    Block* tail = make_block(offset_of(block) + kHeapBlockHeader + size, {});
    link(tail, end);
    link(block, offset_of(tail));
    note_free(tail);
}

/// Merges a block that has just become free with its free neighbours, and returns the result.
Block* plug_holes(Block* block) {
    netstack_assert(!block->used, "plug_holes: mem->used == 0");
    netstack_assert(block->next > offset_of(block) && block->next <= kHeapSize && block->prev <= offset_of(block),
                    "plug_holes: neighbours lie in the heap");
    if (const Block* after = block_at(block->next); !after->used) link(block, after->next);

    Block* before = block_at(block->prev);
    if (before == block || before->used) return block;
    link(before, block->next);
    return before;
}

Block* first_fit(size_t size) {
    for (Block* block = lfree; offset_of(block) + size < kHeapSize; block = block_at(block->next)) {
        if (!block->used && data_size(block) >= size) return block;
    }
    return nullptr;
}

}  // namespace

void mem_init() {
    make_block(kHeapSize, {.next = kHeapSize, .prev = kHeapSize, .used = true});
    lfree = make_block(0, {.next = kHeapSize, .prev = 0, .used = false});
    note_free(lfree);
}

void* mem_malloc(uint16_t size) {
    if (size == 0) return nullptr;
    const size_t wanted = data_size_for(size);
    Block* block = first_fit(wanted);
    if (!block) {
        netstack_trace(kTraceSerious, "heap: no block of %zu bytes", wanted);
        return nullptr;
    }

    if (data_size(block) >= wanted + kSmallestSplit) free_tail(block, wanted, block->next);
    block->used = true;
    while (lfree->used && offset_of(lfree) != kHeapSize) lfree = block_at(lfree->next);
    mem_unpoison(block + 1, data_size(block));
    return block + 1;
}

void* mem_calloc(uint16_t count, uint16_t size) {
    const size_t total = size_t{count} * size;
    void* mem = total <= kHeapSize ? mem_malloc(static_cast<uint16_t>(total)) : nullptr;
    if (mem) std::memset(mem, 0, total);
    return mem;
}

void* mem_trim(void* mem, uint16_t new_size) {
    const size_t wanted = data_size_for(new_size);
    if (wanted > kHeapSize) return nullptr;
    netstack_assert(is_in_heap(mem), "mem_trim: memory lies in the heap");
    Block* block = static_cast<Block*>(mem) - 1;
    netstack_assert(wanted <= data_size(block), "mem_trim can only shrink memory");

    const size_t spare = data_size(block) - wanted;
    const Block* after = block_at(block->next);
    if (spare > 0 && !after->used) {
        free_tail(block, wanted, after->next);
    } else if (spare >= kSmallestSplit) {
        free_tail(block, wanted, block->next);
    }
    return mem;
}

void mem_free(void* mem) {
    if (!mem) return;
    netstack_assert(reinterpret_cast<uintptr_t>(mem) % kMemAlignment == 0, "mem_free: memory is aligned");
    netstack_assert(is_in_heap(mem), "mem_free: memory lies in the heap");
    Block* block = static_cast<Block*>(mem) - 1;
    netstack_assert(block->used, "mem_free: mem->used");
    block->used = false;
    note_free(plug_holes(block));
}

}  // namespace vadarovozu
