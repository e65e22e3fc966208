#include "tcpip/src/core/memp.h"

#include <algorithm>
#include <cstring>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/netstack_timers.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/pbuf.h"
#include "tcpip/src/core/poison.h"
#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {
namespace {

constexpr std::array<size_t, MEMP_MAX> kElementSizes{
    sizeof(tcp_pcb),    sizeof(tcp_pcb_listen), sizeof(tcp_seg), sizeof(PartialDatagram),
    sizeof(LentBuffer), sizeof(TimeoutRecord),  sizeof(pbuf),    sizeof(pbuf) + kPoolBufferPayload,
};

// Elements follow one another without gaps. Only the packet buffers, which come last, make do with less alignment.
static_assert(std::all_of(kElementSizes.begin(), kElementSizes.begin() + MEMP_PBUF_POOL,
                          [](size_t size) { return size % alignof(void*) == 0; }));

constexpr size_t storage_size() {
    size_t total = 0;
    for (size_t pool = 0; pool < MEMP_MAX; ++pool) total += kPools[pool].elements * kElementSizes[pool];
    return total;
}

alignas(void*) uint8_t storage[storage_size()];

/// A free element begins with the address of the next.
std::array<void*, MEMP_MAX> free_lists;

void push(size_t pool, void* element) {
    std::memcpy(element, &free_lists[pool], sizeof(void*));
    free_lists[pool] = element;
    mem_poison(element, kElementSizes[pool]);
}

}  // namespace

void memp_init() {
    mem_unpoison(storage, sizeof storage);
    free_lists = {};
    uint8_t* element = storage;
    for (size_t pool = 0; pool < MEMP_MAX; ++pool) {
        for (size_t count = 0; count < kPools[pool].elements; ++count) {
            push(pool, element);
            element += kElementSizes[pool];
        }
    }
}

void* memp_malloc(memp_t pool) {
    netstack_assert(pool < MEMP_MAX, "memp_malloc: type < MEMP_MAX");
    void* element = free_lists[pool];
    if (!element) {
        netstack_trace(kTraceSerious, "pool %s: empty", kPools[pool].name);
        return nullptr;
    }
    mem_unpoison(element, kElementSizes[pool]);
    std::memcpy(&free_lists[pool], element, sizeof(void*));
    return element;
}

void memp_free(memp_t pool, void* element) {
    if (!element) return;
    netstack_assert(pool < MEMP_MAX, "memp_free: type < MEMP_MAX");
    netstack_assert(reinterpret_cast<uintptr_t>(element) % kMemAlignment == 0, "memp_free: element is aligned");
    push(pool, element);
}

}  // namespace vadarovozu
