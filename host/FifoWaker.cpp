#include "host/FifoWaker.h"

#include <chrono>

#include "host/ConditionGroups.h"
#include "host/FifoLock.h"
#include "host/OwnLibrary.h"

namespace vadarovozu::shared_fifo {
namespace {

constexpr unsigned kDataAvailable = 1;
constexpr unsigned kSpaceAvailable = 2;
constexpr unsigned kEnd = 4;

/// How long `finish` waits for the last wakes before it leaves them to the thread. A live peer takes the condition's
/// own lock for a moment only, so this is ample unless the peer is stopped, which a caller must not wait for.
constexpr auto kPatience = std::chrono::milliseconds(200);

/// How often a wake that would have to wait is tried again.
constexpr auto kRetry = std::chrono::milliseconds(2);

}  // namespace

FifoWaker::FifoWaker(Region& region)
    : m_region(region), m_thread([&region, state = m_state] { deliver(region, *state); }) {}

FifoWaker::FifoWaker(Region& region, OnCallingThread) : m_region(region) {}

void FifoWaker::request(pthread_cond_t& condition) noexcept {
    const unsigned bit = &condition == &m_region.dataAvailable ? kDataAvailable : kSpaceAvailable;
    if (!m_thread.joinable()) {
        // The caller holds the mutex, or cannot have it.
        wakeAllWithoutWaiting(condition);
        return;
    }
    if (m_state->requests.fetch_or(bit, std::memory_order_release) == 0) m_state->requests.notify_one();
}

void FifoWaker::finish() noexcept {
    if (!m_thread.joinable()) return;
    m_state->requests.fetch_or(kEnd, std::memory_order_release);
    m_state->requests.notify_one();
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!m_state->ended.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_state->ended.load(std::memory_order_acquire)) {
        m_thread.join();
    } else {
        ++mappingOf(m_region).strandedThreads;
        OwnLibrary::keepLoadedForGood();
        m_thread.detach();
    }
}

/// Wakes under the region's mutex, as the peers do, so that a process killed inside a wake is known by the mutex.
/// Returns the wakes that have to wait, for a sleeper that has not left its group yet.
unsigned FifoWaker::wake(Region& region, unsigned requests) {
    FifoLock lock(region);
    if (lock.error() && lock.error() != EOWNERDEAD) return 0;  // The mutex is unusable, and the callers meet that.
    // A wake that would wait for the condition's own lock is put off, so that this thread never holds the mutex while
    // it waits for a peer that was killed inside a wake: the host's calls would wait for the mutex behind it.
    const auto wakeNow = [](pthread_cond_t& condition) {
        return !ownLockIsTaken(condition) && wakeAllWithoutWaiting(condition);
    };
    unsigned left = 0;
    if ((requests & kDataAvailable) && !wakeNow(region.dataAvailable)) left |= kDataAvailable;
    if ((requests & kSpaceAvailable) && !wakeNow(region.spaceAvailable)) left |= kSpaceAvailable;
    return left;
}

void FifoWaker::deliver(Region& region, State& state) {
    unsigned left = 0;
    for (;;) {
        const unsigned requests = state.requests.exchange(0, std::memory_order_acquire) | left;
        if (requests & kEnd) break;
        left = requests ? wake(region, requests) : 0;
        if (left) {
            // A sleeper that was killed may never leave; the waiters that live wake by themselves meanwhile.
            std::this_thread::sleep_for(kRetry);
        } else if (!requests) {
            state.requests.wait(0, std::memory_order_acquire);
        }
    }
    state.ended.store(true, std::memory_order_release);
}

}  // namespace vadarovozu::shared_fifo
