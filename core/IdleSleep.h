#pragma once

#include <atomic>
#include <chrono>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace vadarovozu {

/// The pause that an idle simulation takes between two cycles, and the ways to cut it short.
///
/// It belongs to the runner and outlives each of its simulation threads, so that whoever feeds the design from outside
/// can wake the thread that runs at the time, or else the next one, without knowing which it is.
class IdleSleep {
public:
    explicit IdleSleep(std::chrono::milliseconds interval) : m_interval(interval) {}

    /// Ends the sleep under way at once, or else the next one. Any thread may call it at any time: it never waits for
    /// the simulation, only for the sleeper to take or leave the lock.
    void wake();

    /// Ends the sleep under way and every later one, until `allowSleep`. For the thread that stops the simulation.
    void requestStop();
    /// Called by a new simulation thread, before it runs its first cycle.
    void allowSleep() { m_stopping.store(false, std::memory_order_relaxed); }
    bool stopRequested() const { return m_stopping.load(std::memory_order_relaxed); }

    /// Sleeps for the interval, unless a `wake` or a stop request comes first or has come since the last sleep.
    void sleep();

private:
    const std::chrono::milliseconds m_interval;
    boost::mutex m_mutex;  // Held to set either flag, so that neither can slip in between a test and the wait.
    boost::condition_variable m_condition;
    bool m_woken = false;
    std::atomic<bool> m_stopping = false;  // Also read without the lock, once a cycle.
};

}  // namespace vadarovozu
