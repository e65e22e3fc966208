#include "core/SimulationThread.h"

#include "core/ChunkPool.h"
#include "core/EndOfSimulation.h"
#include "core/IdleSleep.h"
#include "core/ManagerSync.h"
#include "core/Notice.h"
#include "core/SimException.h"
#include "core/StoredAbort.h"

namespace vadarovozu {
SimulationThread::SimulationThread(const ManagerDesignSync& design, StoredAbort& abort, IdleSleep& sleep)
    : m_design(design), m_abort(abort), m_sleep(sleep), m_stepper(design) {
    // Before the thread runs, so that a stop request cannot come first and be forgotten.
    m_sleep.allowSleep();
    m_thread = boost::thread([this] {
        const ChunkPool::ThreadLists words;  // The cycles make and drop words all the time.
        run();
    });
}

SimulationThread::~SimulationThread() {
    m_sleep.requestStop();
    // The caller may itself be a Boost thread with an interruption pending, which must not cut the join short.
    const boost::this_thread::disable_interruption uninterrupted;
    m_thread.join();
}

void SimulationThread::run() {
    try {
        runUntilStopped();
    } catch (const SimCleanHaltException&) {
        end(Ending::halt);
    } catch (...) {
        end(Ending::failure);
    }
}

/// Called while the exception that ended the simulation is being handled, so that it is the one stored.
void SimulationThread::end(Ending ending) {
    // An ended simulation is never destroyed, so it sees now to what it owes the files and the other simulations.
    endSimulation(m_design, ending, [this](Ending how, const std::string& writeErrors) {
        if (how == Ending::halt) {
            m_abort.storeCurrentException([](const std::string&) {});
        } else {
            m_abort.storeCurrentException([this](const std::string& reason) { reportFailure(reason); }, writeErrors);
        }
    });
}

void SimulationThread::runUntilStopped() {
    do {
        if (!m_stepper.runCycle()) m_sleep.sleep();
    } while (!m_sleep.stopRequested());
}

void SimulationThread::reportFailure(const std::string& reason) const {
    // Flushed, since a failed simulation is usually never destroyed.
    const auto reportTo = [&](std::ostream& stream) {
        writeText(stream, "Exception caught while running the simulation! (Simulation terminated.)\n" + reason);
        flushText(stream);
    };
    reportTo(m_design.getDefaultDebugStream());
    if (m_design.isDebugBackupEnabled()) reportTo(m_design.getDebugBackupStream());
}

}  // namespace vadarovozu
