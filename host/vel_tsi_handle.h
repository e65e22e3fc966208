#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ManagerDesignRunnerSync.h"
#include "host/AtExit.h"
#include "host/DesignDescription.h"
#include "host/FifoWatcher.h"
#include "host/OwnLibrary.h"
#include "host/StickyError.h"
#include "host/vel_tsi.h"

namespace tarquelsim {
class VelFile;
}

/// One simulation: a design, the runner that drives it, and the error that ended it.
///
/// Its source is the only code that knows a design, so it is compiled once for each library, with that design's
/// "VelFile.h"; this header names the design only, so that it compiles by itself. Its operations throw; the C
/// functions, which also say what each one is for, turn that into the handle's error.
struct vel_tsi_handle {
public:
    /// Builds the design, creates the FIFOs of its streams, and starts the simulation.
    vel_tsi_handle(const std::string& name, int id);
    vel_tsi_handle(const vel_tsi_handle&) = delete;
    vel_tsi_handle& operator=(const vel_tsi_handle&) = delete;
    ~vel_tsi_handle();

    const vadarovozu::DesignDescription& description() const;

    // The error. These three may be called from any thread.

    /// An abort of the simulation becomes the handle's error here.
    bool getHasError();
    /// Also stops the simulation for good: a handle in error takes no call that could. Unless the simulation ended by
    /// itself, its buffered output is written out and its streams are aborted, as its own failure would do.
    void setError(const std::string& text);
    /// See `StickyError::copyTo`.
    long drainExceptions(char** text) const { return m_error.copyTo(*text); }

    // Operations that the runner carries out between two cycles.

    void reset() { m_runner->reset(); }
    void setMappedElement(int address, unsigned long value, int mask) {
        m_runner->setMappedElement(address, static_cast<uint32_t>(value), mask);
    }
    uint32_t getMappedElement(int address) { return m_runner->getMappedElement(address); }
    void mecWriteMappedRegisters(unsigned address, const mapped_registers_data_s* entries, unsigned long count) {
        m_runner->mecWriteMappedRegisters(address, entries, count);
    }
    void mecReadMappedRegisters(unsigned address, mapped_registers_data_s* entries, unsigned long count) {
        m_runner->mecReadMappedRegisters(address, entries, count);
    }
    void mecWriteMappedMemories(unsigned address, const mapped_memories_data_s* entries, unsigned long count) {
        m_runner->mecWriteMappedMemories(address, entries, count);
    }
    void mecReadMappedMemories(unsigned address, mapped_memories_data_s* entries, unsigned long count) {
        m_runner->mecReadMappedMemories(address, entries, count);
    }
    void setSimParameter(const std::string& name, const std::string& value) { m_runner->setSimParameter(name, value); }
    std::string getSimParameter(const std::string& name) { return m_runner->getSimParameter(name); }
    void redirectDebugOutput(const std::string& file) { m_runner->redirectDefaultDebugStream(file); }
    void redirectDebugOutput(int descriptor) { m_runner->redirectDefaultDebugStream(descriptor); }
    void enableDebugBackup(const std::string& file) { m_runner->redirectDebugBackup(file); }
    void enableFPrintf(const std::string& directory);
    void streamAbort();

    // Operations that reach their blocks while the simulation runs.

    /// Returns a code of the C interface.
    int waitForInterrupt(const void* context, int (*callback)(const void*));
    void enableWatchnodes(const std::string& directory);
    void disableWatchnodes();
    void flushWatchnodes();
    void restrictWatchnodes(const std::string& name, int start, int end);

private:
    std::unique_ptr<vadarovozu::ManagerDesignRunnerSync> start(const std::string& name, int id);
    std::vector<std::unique_ptr<vadarovozu::FifoWatcher>> watchStreams();
    void stopForGood();
    void leaveBehind();

    template <class Visit>
    void forEachStream(Visit visit);
    template <class Visit>
    void forEachWatch(Visit visit);

    /// First, so that the library stays loaded until all of the handle is gone: its threads run the library's code.
    const vadarovozu::OwnLibrary m_library;
    const std::unique_ptr<tarquelsim::VelFile> m_velFile;
    const std::unique_ptr<vadarovozu::ManagerDesignRunnerSync>
        m_runner;  // Its end drops an abort that nobody has seen.
    /// Wake the simulation when the host moves data. They use the runner and the FIFOs, so they go first.
    const std::vector<std::unique_ptr<vadarovozu::FifoWatcher>> m_watchers;
    vadarovozu::StickyError m_error;
    const vadarovozu::AtExit m_atExit;  // Last, since it uses all of the above.
};
