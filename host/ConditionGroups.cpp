#include "host/ConditionGroups.h"

#include <gnu/libc-version.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {
namespace {

/// The places of the counts in a condition of glibc 2.25 to 2.40, in bytes. The lowest bits of some are flags.
constexpr size_t kWaiterSequence = 0;    // 64 bits: waiters started, times two, plus the index of the newer group
constexpr size_t kOlderGroupStart = 8;   // 64 bits: where the older group starts, times two
constexpr size_t kGroupReferences = 16;  // two 32-bit counts: sleepers inside each group, times two
constexpr size_t kGroupSizes = 24;       // two 32-bit counts: waiters of each group not yet woken
constexpr size_t kOlderGroupOriginalSize = 32;  // 32 bits: times four, the low bits being the condition's own lock
constexpr size_t kWaiterReferences = 36;        // 32 bits: waiters registered, times eight
/// In glibc 2.41, which has no counts of sleepers in the groups.
constexpr size_t kOlderGroupOriginalSizeWithoutGroupReferences = 24;
constexpr size_t kWaiterReferencesWithoutGroupReferences = 28;

/// The release of the running C library, as major * 1000 + minor, or 0 if it cannot be told.
unsigned runningRelease() {
    static const unsigned release = [] {
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(gnu_get_libc_version(), "%u.%u", &major, &minor) != 2) return 0U;
        return major * 1000 + minor;
    }();
    return release;
}

bool groupsAreKnown() {
    return runningRelease() >= 2025 && runningRelease() <= 2040;
}

/// Whether the running release keeps a mutex's lock word first and its kind at `kMutexKind`.
bool mutexIsKnown() {
    return runningRelease() >= 2025 && runningRelease() <= 2041;
}

/// The place of a mutex's kind: after the lock word, the count of recursive locks, the owner and the count of users.
constexpr size_t kMutexKind = 16;

static_assert(sizeof(pthread_cond_t) >= kWaiterReferences + sizeof(unsigned));
static_assert(sizeof(pthread_mutex_t) >= kMutexKind + sizeof(unsigned));

/// The field of type `T` at `offset` bytes into `object`.
template <class T, class Object>
T load(const Object& object, size_t offset) {
    const auto* const field = reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&object) + offset);
    return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

unsigned waitersOn(const pthread_cond_t& condition) {
    return load<unsigned>(condition, kWaiterReferences) >> 3;
}

}  // namespace

bool mayHaveWaiters(const pthread_cond_t& condition) {
    if (groupsAreKnown()) return waitersOn(condition) != 0;
    if (runningRelease() == 2041) return load<unsigned>(condition, kWaiterReferencesWithoutGroupReferences) >> 3 != 0;
    return true;
}

namespace {

struct Groups {
    unsigned older;
    bool olderHasUnwoken;
    bool newerHasWaiters;
    bool olderHasSleepers;
};

Groups groupsOf(const pthread_cond_t& condition) {
    const uint64_t started = load<uint64_t>(condition, kWaiterSequence);
    const unsigned newer = started & 1;
    const unsigned older = newer ^ 1;
    const uint64_t olderStart = load<uint64_t>(condition, kOlderGroupStart) >> 1;
    const unsigned olderSize = load<unsigned>(condition, kOlderGroupOriginalSize) >> 2;
    const unsigned newerUnwoken = load<unsigned>(condition, kGroupSizes + newer * sizeof(unsigned));
    const auto newerSize = static_cast<unsigned>((started >> 1) - olderStart - olderSize) + newerUnwoken;
    return {.older = older,
            .olderHasUnwoken = load<unsigned>(condition, kGroupSizes + older * sizeof(unsigned)) != 0,
            .newerHasWaiters = newerSize != 0,
            .olderHasSleepers = load<unsigned>(condition, kGroupReferences + older * sizeof(unsigned)) >> 1 != 0};
}

}  // namespace

bool ownLockIsTaken(const pthread_cond_t& condition) {
    // The lock is the two lowest bits of the older group's original size.
    constexpr unsigned kLockBits = 3;
    if (groupsAreKnown()) return (load<unsigned>(condition, kOlderGroupOriginalSize) & kLockBits) != 0;
    if (runningRelease() == 2041) {
        return (load<unsigned>(condition, kOlderGroupOriginalSizeWithoutGroupReferences) & kLockBits) != 0;
    }
    return false;
}

unsigned robustLockWord(const pthread_mutex_t& mutex) {
    // The word has stood first in the mutex of every release from 2.25 to 2.41.
    return mutexIsKnown() ? load<unsigned>(mutex, 0) : 0;
}

bool isNoRobustSharedMutex(const pthread_mutex_t& mutex) {
    if (!mutexIsKnown()) return false;
    const auto kindOf = [](const pthread_mutex_t& of) { return load<unsigned>(of, kMutexKind); };
    static const std::optional<unsigned> expected = [&]() -> std::optional<unsigned> {
        pthread_mutex_t reference;
        if (initializeMutex(reference) != 0) return std::nullopt;
        const unsigned kind = kindOf(reference);
        pthread_mutex_destroy(&reference);
        return kind;
    }();
    return expected && kindOf(mutex) != *expected;
}

bool wakeAllWithoutWaiting(pthread_cond_t& condition) {
    if (!groupsAreKnown()) {
        pthread_cond_broadcast(&condition);
        return true;
    }
    // With nobody registered, a wake does nothing; with one, it never waits.
    if (waitersOn(condition) <= 1) {
        pthread_cond_broadcast(&condition);
        return true;
    }
    // Waking the older group one by one never waits, and lets its sleepers that are alive leave it.
    for (unsigned wakes = waitersOn(condition); wakes > 0 && groupsOf(condition).olderHasUnwoken; --wakes) {
        pthread_cond_signal(&condition);
    }
    const Groups groups = groupsOf(condition);
    if (groups.newerHasWaiters && groups.olderHasSleepers) return false;
    pthread_cond_broadcast(&condition);
    return true;
}

}  // namespace vadarovozu::shared_fifo
