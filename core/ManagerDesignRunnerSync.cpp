/*
 * Lets host calls work on a design that runs on its own thread, by stopping that thread, doing the
 * work and starting it again. Resets, mapped accesses, parameter calls and debug settings go
 * through whilePaused, and accesses meant for all blocks add onEveryBlock on top. An exception
 * from the simulation is held in m_abort, and assertNotAborted rethrows it on the host's side. The
 * interrupt wait and the abort queries leave the thread running.
 */
#include "core/ManagerDesignRunnerSync.h"

#include <algorithm>
#include <utility>

#include "core/CycleStepper.h"
#include "core/DebugStreams.h"
#include "core/EndOfSimulation.h"
#include "core/IdleSleep.h"
#include "core/SimulationThread.h"
#include "core/StoredAbort.h"

namespace vadarovozu {

template <class Work>
void ManagerDesignRunnerSync::whilePaused(Work work) {
    // stopThread checks for an abort only when it had a thread to stop. An abort already reported
    // once leaves no thread, so this check is what makes later operations fail too.
    assertNotAborted();
    stopThread();
    work();
    // Skipped when the work throws, which is how a failed operation leaves the design paused.
    // After shutdown this does nothing, so the work has simply run on the stopped design.
    startThread();
}

template <class Work>
void ManagerDesignRunnerSync::onEveryBlock(Work work) {
    whilePaused([&] {
        for (ManagerBlockSync* block : m_design.getBlocks()) work(*block);
    });
}

ManagerDesignRunnerSync::ManagerDesignRunnerSync(ManagerDesignSync& design, std::chrono::milliseconds idleInterval)
    : m_design(design), m_abort(std::make_unique<StoredAbort>()), m_sleep(std::make_unique<IdleSleep>(idleInterval)) {
    // The initial state must be in place before the thread exists, since cycles may run from then
    // on.
    CycleStepper(m_design).initialState();
    startThread();
}

// Members are destroyed in reverse order of declaration, so the thread goes before the sleep and
// abort objects that it was given by reference.
ManagerDesignRunnerSync::~ManagerDesignRunnerSync() = default;

void ManagerDesignRunnerSync::wakeFromIdle() {
    m_sleep->wake();
}

void ManagerDesignRunnerSync::startThread() {
    const std::lock_guard lock(m_threadMutex);
    if (!m_shutdown && !m_thread) m_thread = std::make_unique<SimulationThread>(m_design, *m_abort, *m_sleep);
}

void ManagerDesignRunnerSync::stopThread() {
    const std::lock_guard lock(m_threadMutex);
    if (!m_thread) return;
    // Destroying the object ends the thread, and m_thread is null even if the next line throws.
    // The abort check has to come after it, because the last cycle may itself abort.
    m_thread.reset();
    assertNotAborted();
}

void ManagerDesignRunnerSync::shutdown() {
    {
        // The flag is set before the thread is stopped, so that no startThread in between can
        // bring up a new one. The scope ends first because stopThread locks the same mutex, which
        // is not recursive.
        const std::lock_guard lock(m_threadMutex);
        m_shutdown = true;
    }
    stopThread();
}

void ManagerDesignRunnerSync::abandon(const std::function<void(const std::string& writeErrors)>& publish) {
    try {
        shutdown();
    } catch (...) {
        // The simulation's own abort, which its thread has seen to.
    }
    // The thread has stopped for good, so no abort can come any more; several threads may put the handle in error.
    const std::lock_guard lock(m_threadMutex);
    // Both calls of publish from here on run with m_threadMutex held, so publish must not start or
    // stop the thread or call a host operation on this runner.
    if (aborted()) return publish({});
    // Marked before the work begins, so a publish that throws does not lead to a second attempt.
    if (std::exchange(m_abandoned, true)) return;
    endSimulation(m_design, Ending::failure, [&](Ending, const std::string& writeErrors) { publish(writeErrors); });
}

bool ManagerDesignRunnerSync::aborted() const {
    return m_abort->reason().has_value();
}

void ManagerDesignRunnerSync::assertNotAborted() const {
    m_abort->rethrowIfStored();
}

std::string* ManagerDesignRunnerSync::tryGetAbortReason() const {
    const std::optional<std::string> reason = m_abort->reason();
    return reason ? new std::string(*reason) : nullptr;
}

std::string ManagerDesignRunnerSync::getAbortReason() const {
    return m_abort->reason().value_or("<empty>");
}

void ManagerDesignRunnerSync::waitAbort() {
    m_abort->waitAndRethrow();
}

void ManagerDesignRunnerSync::reset() {
    whilePaused([&] { CycleStepper(m_design).reset(); });
}

void ManagerDesignRunnerSync::setMappedElement(uint32_t address, uint32_t value, uint32_t mask) {
    onEveryBlock([&](ManagerBlock& block) { block.setMappedElement(address, value, mask); });
}

uint32_t ManagerDesignRunnerSync::getMappedElement(uint32_t address) {
    // Each answer is ORed in, so the result is right only if blocks that do not hold the address
    // answer 0: 0, 0x12 and 0 give 0x12.
    uint32_t value = 0;
    onEveryBlock([&](const ManagerBlock& block) { value |= block.getMappedElement(address); });
    return value;
}

void ManagerDesignRunnerSync::mecReadMappedRegisters(uint32_t address, mapped_registers_data_s* entries,
                                                     unsigned long count) {
    whilePaused([&] {
        // All blocks get the same array, so it is cleared once before the first of them and not in
        // between, which would lose earlier answers.
        std::fill_n(entries, count, mapped_registers_data_s{});
        for (const ManagerBlock* block : m_design.getBlocks()) block->mecReadMappedRegisters(address, entries, count);
    });
}

void ManagerDesignRunnerSync::mecWriteMappedRegisters(uint32_t address, const mapped_registers_data_s* entries,
                                                      unsigned long count) {
    onEveryBlock([&](ManagerBlock& block) { block.mecWriteMappedRegisters(address, entries, count); });
}

void ManagerDesignRunnerSync::mecReadMappedMemories(uint32_t address, mapped_memories_data_s* entries,
                                                    unsigned long count) {
    whilePaused([&] {
        std::fill_n(entries, count, mapped_memories_data_s{});
        for (const ManagerBlock* block : m_design.getBlocks()) block->mecReadMappedMemories(address, entries, count);
    });
}

void ManagerDesignRunnerSync::mecWriteMappedMemories(uint32_t address, const mapped_memories_data_s* entries,
                                                     unsigned long count) {
    onEveryBlock([&](ManagerBlock& block) { block.mecWriteMappedMemories(address, entries, count); });
}

void ManagerDesignRunnerSync::setSimParameter(const std::string& name, const std::string& value) {
    whilePaused([&] { m_design.setSimParameter(name, value); });
}

std::string ManagerDesignRunnerSync::getSimParameter(const std::string& name) {
    std::string value;
    // A name that no block knows throws out of the work, so that failed query also leaves the
    // simulation paused.
    whilePaused([&] { value = m_design.getSimParameter(name); });
    return value;
}

void ManagerDesignRunnerSync::redirectDefaultDebugStream(const std::string& file) {
    whilePaused([&] { m_design.redirectDefaultDebugStream(file); });
}

void ManagerDesignRunnerSync::redirectDefaultDebugStream(int descriptor) {
    whilePaused([&] { m_design.redirectDefaultDebugStream(descriptor); });
}

void ManagerDesignRunnerSync::redirectDebugBackup(const std::string& file) {
    whilePaused([&] { m_design.redirectDebugBackup(file); });
}

void ManagerDesignRunnerSync::setDumpDirectory(const std::string& directory) {
    whilePaused([&] {
        for (Debuggable* block : m_design.getBlocksOfType<Debuggable>()) {
            block->getDebugStreams().setDumpDirectory(directory);
        }
    });
}

void ManagerDesignRunnerSync::flushDebugStreams() {
    whilePaused([&] {
        for (Debuggable* block : m_design.getBlocksOfType<Debuggable>()) block->getDebugStreams().flush();
    });
}

bool ManagerDesignRunnerSync::waitForInterrupt(const void* context, ManagerBlockIrqSync::t_cancel cancel) {
    assertNotAborted();
    ManagerBlockIrqSync* const source = m_design.getInterruptSource();
    if (!source) return false;

    // A simulation that has aborted will never interrupt, so each wake looks for that before it asks the host.
    const auto onWake = [&] {
        // A throw here leaves through the source's wait and reaches the host as the abort itself.
        assertNotAborted();
        return cancel ? cancel(context) : 0;
    };
    // t_cancel is a plain function pointer and cannot carry captures. The address of onWake
    // therefore travels as the context, and a lambda without captures casts it back and calls it.
    // onWake lives on this stack frame, which outlasts the blocking call.
    source->waitForInterrupt(&onWake, [](const void* call) { return (*static_cast<decltype(&onWake)>(call))(); });
    return true;
}

void ManagerDesignRunnerSync::abortConnections() {
    // Not wrapped in whilePaused, which would start the thread again afterwards.
    CycleStepper(m_design).abortConnections();
}

}  // namespace vadarovozu
