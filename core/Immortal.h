#pragma once

#include <cstddef>
#include <new>

namespace vadarovozu {

/// The process-wide `T`, made at first use and never destroyed. For shared state that other threads, or destructors of
/// other statics, may still reach while the process exits. Give each use a type of its own.
template <class T>
T& immortal() {
    alignas(T) static std::byte storage[sizeof(T)];
    static T* const instance = new (storage) T;
    return *instance;
}

}  // namespace vadarovozu
