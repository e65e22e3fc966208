#include "host/FifoRegistry.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/Immortal.h"
#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {
namespace {

/// Never destroyed, since FIFOs may outlive the statics. A map holds no memory once it is empty, so a library that is
/// unloaded with no FIFO left leaves nothing behind.
struct Registry {
    std::mutex mutex;  // Guards `regions`.
    /// With the waker of each, which lives on the mapping's own page, where a leak checker would not look for it.
    std::map<const Region*, const FifoWaker*> regions;
    /// Counts the regions forgotten, so that a thread can tell that its cache may name one that is gone.
    std::atomic<uint64_t> forgotten = 0;
    std::vector<const FifoWaker*> keptForGood;  // Guarded by `mutex`.
};

/// A thread uses few regions, often each in turn, and asks for every call: the answers are kept without a lock.
struct Cache {
    static constexpr unsigned kSize = 8;

    std::array<const Region*, kSize> regions{};
    unsigned next = 0;
    uint64_t forgotten = 0;
};

thread_local Cache t_cache;  // Of the calling thread, so that it needs no lock.

// A child forked without exec gets a copy of every open file, the creators' locks included, and would hold them for as
// long as it lives. Only a live creator may hold a name, so the child closes its copies at once.

void lockForFork() {
    immortal<Registry>().mutex.lock();
}

void unlockInParent() {
    immortal<Registry>().mutex.unlock();
}

void dropOwnershipInChild() {
    Registry& registry = immortal<Registry>();
    for (auto& [region, waker] : registry.regions) {
        forkedOff(*const_cast<Region*>(region));
        waker = mappingOf(*region).waker.get();
    }
    registry.mutex.unlock();
}

}  // namespace

void rememberRegion(const Region& region) {
    static const int forkHandlers = pthread_atfork(lockForFork, unlockInParent, dropOwnershipInChild);
    (void)forkHandlers;
    Registry& registry = immortal<Registry>();
    const std::lock_guard lock(registry.mutex);
    registry.regions.insert_or_assign(&region, mappingOf(region).waker.get());
}

void forgetRegion(const Region& region) {
    Registry& registry = immortal<Registry>();
    const std::lock_guard lock(registry.mutex);
    registry.regions.erase(&region);
    registry.forgotten.fetch_add(1, std::memory_order_release);
}

void keepForGood(const FifoWaker* waker) {
    Registry& registry = immortal<Registry>();
    const std::lock_guard lock(registry.mutex);
    registry.keptForGood.push_back(waker);
}

bool isOwnRegion(const Region* region) {
    if (!region) return false;
    Registry& registry = immortal<Registry>();
    if (const uint64_t forgotten = registry.forgotten.load(std::memory_order_acquire); t_cache.forgotten != forgotten) {
        t_cache = {.forgotten = forgotten};
    }
    if (std::ranges::find(t_cache.regions, region) != t_cache.regions.end()) return true;
    {
        const std::lock_guard lock(registry.mutex);
        if (!registry.regions.contains(region)) return false;
    }
    t_cache.regions[t_cache.next++ % Cache::kSize] = region;
    return true;
}

}  // namespace vadarovozu::shared_fifo
