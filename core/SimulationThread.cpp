#include "core/SimulationThread.h"

#include <iterator>
#include <span>
#include <vector>

#include "core/BufferedOutput.h"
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
        return;
    } catch (const SimCleanHaltException&) {
        halt();
    } catch (...) {
        fail(writeOutBufferedOutput(m_design));
    }
    // An aborted simulation is never destroyed, so its blocks let go now of what other simulations need.
    announceEnd(m_design);
}

/// Called while the halt is being handled, so that it is the exception stored.
void SimulationThread::halt() {
    const std::vector<BufferedOutput*> outputs = m_design.getBlocksOfType<BufferedOutput>();
    for (auto output = outputs.begin(); output != outputs.end(); ++output) {
        try {
            (*output)->flushOutput();
        } catch (...) {
            // That failure ends the simulation instead, and the outputs after it are still written out.
            fail(writeOutBufferedOutput(std::span(std::next(output), outputs.end())));
            return;
        }
    }
    m_abort.storeCurrentException([](const std::string&) {});
}

/// Called while the failure is being handled. The peers learn of it only once it is stored, so that the host which
/// they wake finds its handle in error.
void SimulationThread::fail(const std::string& writeErrors) {
    m_abort.storeCurrentException([this](const std::string& reason) { reportFailure(reason); }, writeErrors);
    abortPeerStreams(m_design);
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
