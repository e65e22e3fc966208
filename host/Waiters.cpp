#include "host/Waiters.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace vadarovozu::shared_fifo {
namespace {

using Clock = std::chrono::steady_clock;

/// A sleeper that is alive leaves its group as soon as it is woken. Given this long, one that has not is taken as dead.
constexpr auto kTimeToLeave = std::chrono::milliseconds(10);

template <class T>
T load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

/// The C library's two groups of waiters, as its counts describe them. The lowest bits of some are flags.
struct Groups {
    unsigned older;
    bool olderHasUnwoken;
    bool newerHasWaiters;
};

Groups groupsOf(const pthread_cond_t& condition) {
    const auto& counts = condition.__data;
    const uint64_t started = load(counts.__wseq.__value64);
    const unsigned newer = started & 1;
    const uint64_t olderStart = load(counts.__g1_start.__value64) >> 1;
    const unsigned olderSize = load(counts.__g1_orig_size) >> 2;
    const unsigned newerSize =
        static_cast<unsigned>((started >> 1) - olderStart - olderSize) + load(counts.__g_size[newer]);
    return {.older = newer ^ 1,
            .olderHasUnwoken = load(counts.__g_size[newer ^ 1]) != 0,
            .newerHasWaiters = newerSize != 0};
}

bool olderGroupEmpties(const pthread_cond_t& condition, unsigned older) {
    const Clock::time_point end = Clock::now() + kTimeToLeave;
    while (load(condition.__data.__g_refs[older]) >> 1 != 0) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

/// Every wake first takes the C library's own lock of the condition, kept in the low bits of the older group's size. A
/// thread takes it only for a moment, so one that keeps it this long was killed in a wake, and holds it for good.
constexpr auto kTimeToRelease = std::chrono::milliseconds(100);

bool ownLockIsFree(const pthread_cond_t& condition) {
    const Clock::time_point end = Clock::now() + kTimeToRelease;
    while ((load(condition.__data.__g1_orig_size) & 3) != 0) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

/// Whether a wake that has woken all of the older group has to wait for it, and would wait for ever.
bool wouldHang(const pthread_cond_t& condition) {
    const Groups groups = groupsOf(condition);
    return groups.newerHasWaiters && !olderGroupEmpties(condition, groups.older);
}

}  // namespace

unsigned waitersOn(const pthread_cond_t& condition) {
    return load(condition.__data.__wrefs) >> 3;
}

int wakeOne(pthread_cond_t& condition) {
    // With nobody registered, a wake does nothing and takes no lock.
    if (waitersOn(condition) == 0) return 0;
    if (!ownLockIsFree(condition)) return EOWNERDEAD;
    if (waitersOn(condition) > 1 && !groupsOf(condition).olderHasUnwoken && wouldHang(condition)) return EOWNERDEAD;
    return pthread_cond_signal(&condition);
}

int wakeAll(pthread_cond_t& condition) {
    if (waitersOn(condition) == 0) return 0;
    if (!ownLockIsFree(condition)) return EOWNERDEAD;
    if (waitersOn(condition) > 1) {
        // Waking the older group one by one never waits, and lets its sleepers that are alive leave it.
        for (unsigned wakes = waitersOn(condition); wakes > 0 && groupsOf(condition).olderHasUnwoken; --wakes) {
            if (const int error = pthread_cond_signal(&condition)) return error;
        }
        if (wouldHang(condition)) return EOWNERDEAD;
    }
    return pthread_cond_broadcast(&condition);
}

void releaseLockOfDeadWaker(pthread_cond_t& condition) {
    if (ownLockIsFree(condition)) return;
    // A live thread keeps the lock only for a moment, so this one is the dead owner's. The low bits say 2 when others
    // wait for it; they sleep on the word itself, in every process that maps the region.
    unsigned& word = condition.__data.__g1_orig_size;
    if ((__atomic_fetch_and(&word, ~3U, __ATOMIC_RELEASE) & 3) == 2) {
        syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
}

}  // namespace vadarovozu::shared_fifo
