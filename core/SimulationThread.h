#pragma once

#include <string>

#include <boost/thread/thread_only.hpp>

#include "core/CycleStepper.h"
#include "core/EndOfSimulation.h"

namespace vadarovozu {

class IdleSleep;
class StoredAbort;

/// Runs a design's cycles on a thread of its own, from construction to destruction or until a cycle throws.
///
/// It runs at least one cycle, so a host that keeps pausing the simulation cannot starve it. When a cycle throws, this
/// thread ends the simulation (`endSimulation`), which it publishes by storing the exception: a failure is reported on
/// the debug streams as well, a clean halt is not. An output that fails to be written out at a halt is stored and
/// reported in the halt's place. A cycle in which no block was active is followed by `sleep`, which only one thread
/// uses at a time.
class SimulationThread {
public:
    SimulationThread(const ManagerDesignSync& design, StoredAbort& abort, IdleSleep& sleep);

    /// Cuts a sleep short, and returns when the current cycle is over.
    ~SimulationThread();

private:
    void run();
    void runUntilStopped();
    void end(Ending ending);
    void reportFailure(const std::string& reason) const;

    const ManagerDesignSync& m_design;
    StoredAbort& m_abort;
    IdleSleep& m_sleep;
    CycleStepper m_stepper;

    boost::thread m_thread;  // Started last, since it uses all of the above.
};

}  // namespace vadarovozu
