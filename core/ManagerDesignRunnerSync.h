#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/ManagerBlockIrqSync.h"
#include "core/ManagerSync.h"

namespace vadarovozu {

class IdleSleep;
class SimulationThread;
class StoredAbort;

/// Runs a design on a thread of its own, and lets the host at it between two cycles.
///
/// An exception that leaves a cycle, a clean halt included, is the simulation's *abort*: it is kept for good, and every
/// host operation rethrows it. An exception from a host operation's own work is not kept, but leaves the simulation
/// paused until an operation succeeds.
///
/// A cycle in which no block is active is followed by a pause of `kIdleInterval`, which a host operation or
/// `wakeFromIdle` cuts short.
///
/// Host operations come from one thread at a time. The abort queries, `waitForInterrupt` and `wakeFromIdle` may run
/// beside them.
class ManagerDesignRunnerSync {
public:
    static constexpr std::chrono::milliseconds kIdleInterval{10};

    /// Gives the blocks their initial state and starts the simulation. The design must outlive the runner.
    explicit ManagerDesignRunnerSync(ManagerDesignSync& design, std::chrono::milliseconds idleInterval = kIdleInterval);
    ~ManagerDesignRunnerSync();

    /// Ends the idle pause under way at once, or else the next one: for whoever has just given the design something to
    /// do from outside. Any thread may call it at any time, also while the simulation is stopped; it never blocks for
    /// longer than a pause takes to begin or end.
    void wakeFromIdle();

    /// Does nothing while the thread runs, or after `shutdown`.
    void startThread();
    /// Waits for the end of the current cycle, then rethrows the abort if there is one. Does nothing when stopped.
    void stopThread();
    /// Like `stopThread`, but for good. Host operations go on working on the stopped design.
    void shutdown();
    /// `shutdown` for a simulation that its host has given up on, such as one that a failed call has put in error.
    /// Unless the simulation has ended by itself, and so seen to this already, it ends it as a failure
    /// (`endSimulation`): writes out the blocks' buffered output, tells them of the end
    /// (`ManagerBlockSync::onSimulationEnded`), calls `publish` with the lines of the write errors, and only then
    /// aborts their peer streams, so that a peer woken by the abort finds the failure published. All of that once: a
    /// later call publishes nothing, unless the simulation ended by itself, when each call publishes with no lines.
    /// Never throws, unless `publish` does.
    void abandon(const std::function<void(const std::string& writeErrors)>& publish);

    // The abort queries, which leave the simulation running.

    bool aborted() const;
    void assertNotAborted() const;
    /// The abort's diagnostic text in a new string that the caller deletes, or null.
    [[nodiscard]] std::string* tryGetAbortReason() const;
    /// The abort's diagnostic text, or "<empty>".
    std::string getAbortReason() const;
    /// Blocks until the simulation aborts, and rethrows that.
    [[noreturn]] void waitAbort();

    // The host operations. Accesses go to every block, and a read gives the OR of their answers.

    void reset();
    void setMappedElement(uint32_t address, uint32_t value, uint32_t mask);
    uint32_t getMappedElement(uint32_t address);
    void mecReadMappedRegisters(uint32_t address, mapped_registers_data_s* entries, unsigned long count);
    void mecWriteMappedRegisters(uint32_t address, const mapped_registers_data_s* entries, unsigned long count);
    void mecReadMappedMemories(uint32_t address, mapped_memories_data_s* entries, unsigned long count);
    void mecWriteMappedMemories(uint32_t address, const mapped_memories_data_s* entries, unsigned long count);
    void setSimParameter(const std::string& name, const std::string& value);
    std::string getSimParameter(const std::string& name);
    void redirectDefaultDebugStream(const std::string& file);
    void redirectDefaultDebugStream(int descriptor);
    void redirectDebugBackup(const std::string& file);
    void setDumpDirectory(const std::string& directory);
    void flushDebugStreams();

    /// Waits on the design's interrupt source while the simulation runs; false if there is none. An abort ends the wait
    /// within a second, by being rethrown.
    bool waitForInterrupt(const void* context, ManagerBlockIrqSync::t_cancel cancel);

    /// Drops the transfers under way on every link. The caller has stopped the thread.
    void abortConnections();

private:
    template <class Work>
    void whilePaused(Work work);
    template <class Work>
    void onEveryBlock(Work work);

    ManagerDesignSync& m_design;
    const std::unique_ptr<StoredAbort> m_abort;
    const std::unique_ptr<IdleSleep> m_sleep;

    std::mutex m_threadMutex;  // Guards the members below. The simulation thread never takes it.
    std::unique_ptr<SimulationThread> m_thread;
    bool m_shutdown = false;
    bool m_abandoned = false;
};

}  // namespace vadarovozu
