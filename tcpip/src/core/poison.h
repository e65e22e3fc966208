#pragma once

// The heap and the pools are static arrays, in which the address sanitizer would let any access pass. These tell it
// which of their bytes are handed out. Without the sanitizer they do nothing.

#include <cstddef>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif

namespace vadarovozu {

inline void mem_poison([[maybe_unused]] const void* memory, [[maybe_unused]] size_t size) {
#ifdef ASAN_POISON_MEMORY_REGION
    ASAN_POISON_MEMORY_REGION(memory, size);
#endif
}

inline void mem_unpoison([[maybe_unused]] const void* memory, [[maybe_unused]] size_t size) {
#ifdef ASAN_UNPOISON_MEMORY_REGION
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
#endif
}

}  // namespace vadarovozu
