#pragma once

// The stack's pools, each a fixed number of slots for one kind of structure.

#include <array>
#include <cstdint>
#include <new>

namespace vadarovozu {

enum memp_t : uint8_t {
    MEMP_TCP_PCB,
    MEMP_TCP_PCB_LISTEN,
    MEMP_TCP_SEG,
    MEMP_REASSDATA,
    MEMP_FRAG_PBUF,
    MEMP_SYS_TIMEOUT,
    MEMP_PBUF,       ///< Descriptors of `PBUF_REF` and `PBUF_ROM` buffers.
    MEMP_PBUF_POOL,  ///< Descriptors with their payload.
    MEMP_MAX
};

struct PoolDescription {
    const char* name;
    uint16_t elements;
};

inline constexpr std::array<PoolDescription, MEMP_MAX> kPools{{
    {"TCP_PCB", 64},
    {"TCP_PCB_LISTEN", 64},
    {"TCP_SEG", 16},
    {"REASSDATA", 5},
    {"FRAG_PBUF", 15},
    {"SYS_TIMEOUT", 64},
    {"PBUF_REF/ROM", 30},
    {"PBUF_POOL", 32},
}};

/// Makes every element of every pool free.
void memp_init();

/// The element freed last, aligned for the pool's structure; null when the pool is empty.
void* memp_malloc(memp_t pool);

/// Null is ignored.
void memp_free(memp_t pool, void* element);

/// A value-initialised `T` in an element of the pool that holds `T`s; null when the pool is empty.
template <typename T>
T* memp_new(memp_t pool) {
    void* element = memp_malloc(pool);
    return element ? new (element) T{} : nullptr;
}

}  // namespace vadarovozu
