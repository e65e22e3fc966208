#include "host/FifoLock.h"

#include <linux/futex.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <thread>

#include "host/ConditionGroups.h"
#include "host/FifoWaker.h"

namespace vadarovozu::shared_fifo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sleeping and waking cost both sides a system call, a hundred times the work of a small transfer. So a side that has
// to wait first stands back a few times, each long enough for the other to make many transfers undisturbed.
constexpr auto kStandBackTime = 2us;
constexpr unsigned kStandBacksBeforeSleep = 16;

/// How often a blocked call looks whether the creator is gone. A lost wake costs no more than this either.
constexpr auto kLookInterval = 200ms;

/// How long `releaseBlockedCalls` lets the calls of this process take to leave.
constexpr auto kLeaving = 1s;

void standBack() {
    const Clock::time_point end = Clock::now() + kStandBackTime;
    while (Clock::now() < end) {
    }
}

/// The highest thread id that the system hands out.
long highestThreadId() {
    static const long highest = [] {
        long value = 0;
        std::ifstream("/proc/sys/kernel/pid_max") >> value;
        return value > 0 ? value : long{FUTEX_TID_MASK};
    }();
    return highest;
}

/// Whether the mutex's word names a holder that is not there: a thread that does not exist, or no thread at all. The
/// word follows the kernel's rules for robust locks: the holder's thread id in the low bits, and a flag that the
/// kernel sets when a holder dies with the lock, which makes the next locker get EOWNERDEAD instead. So a word that
/// names a thread that is gone, without that flag, was written by something other than a locker. Where the C
/// library's layout is not known the word reads as free, and a holder is never taken for missing.
bool holderIsMissing(const pthread_mutex_t& mutex) {
    // Another kind of mutex would be locked by other rules, which may put any number in the word.
    if (isNoRobustSharedMutex(mutex)) return true;
    const auto word = [&] { return robustLockWord(mutex); };
    const unsigned seen = word();
    const long holder = seen & FUTEX_TID_MASK;
    if (holder == 0 || (seen & FUTEX_OWNER_DIED)) return false;  // Free, or one that the next locker takes over.
    if (holder > highestThreadId()) return true;
    if (kill(static_cast<pid_t>(holder), 0) == 0 || errno != ESRCH) return false;
    // A holder that let go and then ended changed the word before it went.
    return word() == seen;
}

}  // namespace

FifoLock::~FifoLock() {
    if (m_held) unlock();
    if (m_waits > 0) --mappingOf(m_region).blockedCalls;
}

void FifoLock::wait(pthread_cond_t& condition) {
    if (m_waits++ == 0) ++mappingOf(m_region).blockedCalls;
    if (m_waits <= kStandBacksBeforeSleep) {
        unlock();
        standBack();
        m_error = lock(Taking::wait);
        return;
    }
    const timespec deadline = deadlineAfter(kLookInterval);
    const int result = pthread_cond_timedwait(&condition, &m_region.mutex, &deadline);
    m_error = afterLocking(result == ETIMEDOUT ? 0 : result);
    // Only a wait that nobody ended asks: a creator that is alive moves its end of the ring, or wakes nobody.
    if (!m_error && result == ETIMEDOUT && creatorIsGone(m_region)) m_error = EOWNERDEAD;
}

void FifoLock::announce(pthread_cond_t& condition) {
    // Without the mutex the caller could not know that nobody is about to join the waiters.
    if (m_held && !mayHaveWaiters(condition)) return;
    mappingOf(m_region).waker->request(condition);
}

void FifoLock::markAborted() {
    m_region.abortCode = ECONNABORTED;
    announce(m_region.dataAvailable);
    announce(m_region.spaceAvailable);
}

void FifoLock::clearRing() {
    clear(m_region);
    announce(m_region.dataAvailable);
    announce(m_region.spaceAvailable);
}

int FifoLock::lock(Taking taking) {
    for (unsigned tries = 0; tries < kStandBacksBeforeSleep; ++tries) {
        const int result = pthread_mutex_trylock(&m_region.mutex);
        if (result != EBUSY) return afterLocking(result);
        standBack();
    }
    // A mutex that names a holder who is not there would be waited for in vain.
    for (;;) {
        if (holderIsMissing(m_region.mutex)) return ENOTRECOVERABLE;
        if (taking == Taking::ifFree) return EBUSY;
        // Wakes now and then only to look at the holder again: one that is alive is waited for however long it takes.
        const timespec deadline = deadlineAfter(kLookInterval);
        const int result = pthread_mutex_timedlock(&m_region.mutex, &deadline);
        if (result != ETIMEDOUT) return afterLocking(result);
    }
}

void FifoLock::unlock() {
    pthread_mutex_unlock(&m_region.mutex);
    m_held = false;
}

int FifoLock::afterLocking(int result) {
    m_held = result == 0 || result == EOWNERDEAD;
    if (result == EOWNERDEAD) takeOverFromDeadOwner();
    return result;
}

void FifoLock::takeOverFromDeadOwner() {
    pthread_mutex_consistent(&m_region.mutex);
    markAborted();
}

void abortWithoutWaiting(Region& region) {
    if (FifoLock lock(region, Taking::ifFree); lock.error() == EBUSY) {
        __atomic_store_n(&region.abortCode, ECONNABORTED, __ATOMIC_RELEASE);
        mappingOf(region).waker->request(region.dataAvailable);
        mappingOf(region).waker->request(region.spaceAvailable);
    } else if (!lock.error()) {
        lock.markAborted();
    }
}

timespec deadlineAfter(std::chrono::nanoseconds interval) {
    constexpr long kNanosecondsPerSecond = 1'000'000'000;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long nanoseconds = deadline.tv_nsec + interval.count();
    deadline.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return deadline;
}

bool releaseBlockedCalls(Region& region) {
    const Clock::time_point end = Clock::now() + kLeaving;
    // Aborts each time round, in case the peer resets the FIFO before a woken call has seen the abort.
    for (;;) {
        abortWithoutWaiting(region);
        if (mappingOf(region).blockedCalls == 0) return true;
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
}

}  // namespace vadarovozu::shared_fifo
