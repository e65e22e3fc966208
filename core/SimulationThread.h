#pragma once

#include <atomic>
#include <string>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread_only.hpp>

#include "core/CycleStepper.h"

namespace vadarovozu {

class StoredAbort;

/// Runs a design's cycles on a thread of its own, from construction to destruction or until a cycle throws.
///
/// It runs at least one cycle, so a host that keeps pausing the simulation cannot starve it. When a cycle throws, the
/// blocks' `BufferedOutput` is written out before the exception is stored; a failure, unlike a clean halt, then aborts
/// every `PeerStream`. Either way the blocks then hear of the end (`ManagerBlockSync::onSimulationAborted`) on this
/// thread.
class SimulationThread {
public:
    SimulationThread(const ManagerDesignSync& design, StoredAbort& abort);

    /// Returns when the current cycle is over.
    ~SimulationThread();

private:
    void run();
    void runUntilStopped();
    void sleepUnlessStopped();
    void halt();
    void fail(const std::string& writeErrors);
    void reportFailure(const std::string& reason) const;

    const ManagerDesignSync& m_design;
    StoredAbort& m_abort;
    CycleStepper m_stepper;

    boost::mutex m_sleepMutex;  // Held to set `m_stopping`, so that the request cannot slip past a sleep.
    boost::condition_variable m_wake;
    std::atomic<bool> m_stopping = false;

    boost::thread m_thread;  // Last, since it uses all of the above.
};

}  // namespace vadarovozu
