#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <thread>

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {

/// Wakes the waiters on a region's conditions from a thread of its own, for callers that must never wait on another
/// process. A wake can be held up by a peer: one stopped while it holds the mutex or a condition's own lock, or, with
/// some releases of the C library, one killed in its sleep (see ConditionGroups.h), whose wakes are put off instead.
/// Here that holds up this thread only, and a held-up wake proves nothing. Waiters of this library wake by themselves
/// now and then, so a wake put off only slows them down.
class FifoWaker {
public:
    explicit FifoWaker(Region& region);
    /// For a peer's mapping, and in a child just forked, which has none of its parent's threads: wakes on the calling
    /// thread, which holds the mutex, and puts off nothing: a wake that would wait for a killed sleeper is left out.
    struct OnCallingThread {};
    FifoWaker(Region& region, OnCallingThread);
    FifoWaker(const FifoWaker&) = delete;
    FifoWaker& operator=(const FifoWaker&) = delete;
    ~FifoWaker() { finish(); }

    /// Has the waiters on `condition`, one of the region's two, woken soon. Never blocks, and costs a system call
    /// only when the thread sleeps.
    void request(pthread_cond_t& condition) noexcept;

    /// Delivers what was asked for, then ends the thread. Should a wake be held up, the thread is left to end by itself
    /// and the region is kept mapped for it (`Mapping::strandedThreads`). Any thread may call it, more than once.
    void finish() noexcept;

private:
    struct State {
        std::atomic<unsigned> requests = 0;
        std::atomic<bool> ended = false;
    };

    static void deliver(Region& region, State& state);
    static unsigned wake(Region& region, unsigned requests);

    Region& m_region;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;  // Last, since it uses all of the above.
};

}  // namespace vadarovozu::shared_fifo
