#include "host/FifoLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "host/Waiters.h"

namespace vadarovozu::shared_fifo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sleeping and waking cost both sides a system call, a hundred times the work of a small transfer. So a side that has
// to wait first stands back a few times, each long enough for the other to make many transfers undisturbed.
constexpr auto kStandBackTime = 2us;
constexpr unsigned kStandBacksBeforeSleep = 16;

/// A thread that was woken and has not moved after this long never will.
constexpr auto kPatience = 1s;

void standBack() {
    const Clock::time_point end = Clock::now() + kStandBackTime;
    while (Clock::now() < end) {
    }
}

template <class Condition>
bool patientlyAwait(Condition condition) {
    const Clock::time_point end = Clock::now() + kPatience;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

/// A process that is killed while it waits stays on the condition's books, and makes the wake-ups that follow it risky
/// (see Waiters.h). Those who live leave the condition before they ask for the mutex, which the caller holds.
int forgetDeadWaiters(pthread_cond_t& condition) {
    if (waitersOn(condition) == 0) return 0;
    if (const int error = wakeAll(condition)) return error;
    return patientlyAwait([&] { return waitersOn(condition) == 0; }) ? 0 : initializeCondition(condition);
}

}  // namespace

FifoLock::~FifoLock() {
    if (m_held) unlock();
    if (m_waits > 0) --mappingOf(m_region).blockedCalls;
}

void FifoLock::wait(pthread_cond_t& condition) {
    if (m_waits++ == 0) {
        ++mappingOf(m_region).blockedCalls;
        m_error = forgetDeadWaiters(condition);
        if (m_error == EOWNERDEAD) abort();
    } else if (m_waits <= kStandBacksBeforeSleep) {
        unlock();
        standBack();
        m_error = lock();
    } else {
        m_error = afterLocking(pthread_cond_wait(&condition, &m_region.mutex));
    }
}

int FifoLock::announce(pthread_cond_t& condition) {
    const int error = wakeOne(condition);
    if (error == EOWNERDEAD) abort();
    return error;
}

int FifoLock::abort() {
    m_region.abortCode = ECONNABORTED;
    const int error = wakeAll(m_region.dataAvailable);
    const int other = wakeAll(m_region.spaceAvailable);
    return error ? error : other;
}

int FifoLock::lock() {
    for (unsigned tries = 0; tries < kStandBacksBeforeSleep; ++tries) {
        const int result = pthread_mutex_trylock(&m_region.mutex);
        if (result != EBUSY) return afterLocking(result);
        standBack();
    }
    return afterLocking(pthread_mutex_lock(&m_region.mutex));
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
    // Every wake of the region's conditions happens under the mutex, so the owner may have died inside one.
    releaseLockOfDeadWaker(m_region.dataAvailable);
    releaseLockOfDeadWaker(m_region.spaceAvailable);
    abort();
}

bool releaseBlockedCalls(Region& region) {
    // Aborts each time round, in case the peer resets the FIFO before a woken call has seen the abort.
    return patientlyAwait([&] {
        if (FifoLock lock(region); !lock.error()) lock.abort();
        return mappingOf(region).blockedCalls == 0;
    });
}

}  // namespace vadarovozu::shared_fifo
