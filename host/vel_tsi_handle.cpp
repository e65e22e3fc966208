#include "host/vel_tsi_handle.h"

#include "VelFile.h"
#include "blocks/Watch.h"
#include "host/OutputDirectory.h"
#include "host/PCIeBlocks.h"

using namespace vadarovozu;

template <class Visit>
void vel_tsi_handle::forEachStream(Visit visit) {
    for (const auto& [number, block] : m_velFile->getToHostStreams()) visit(*block, number, /*toHost=*/true);
    for (const auto& [number, block] : m_velFile->getFromHostStreams()) visit(*block, number, /*toHost=*/false);
}

template <class Visit>
void vel_tsi_handle::forEachWatch(Visit visit) {
    for (WatchSync* watch : m_velFile->getManagerDesign()->getBlocksOfType<WatchSync>()) visit(*watch);
}

vel_tsi_handle::vel_tsi_handle(const std::string& name, int id)
    : m_velFile(std::make_unique<tarquelsim::VelFile>(name)),
      m_runner(start(name, id)),
      m_watchers(watchStreams()),
      m_atExit([this] { leaveBehind(); }) {}

vel_tsi_handle::~vel_tsi_handle() = default;

const DesignDescription& vel_tsi_handle::description() const {
    return *m_velFile;
}

std::unique_ptr<ManagerDesignRunnerSync> vel_tsi_handle::start(const std::string& name, int id) {
    forEachStream([&](PCIeBlockSync& block, int number, bool toHost) { block.createFIFO(name, id, number, toHost); });
    return std::make_unique<ManagerDesignRunnerSync>(*m_velFile->getManagerDesign());
}

/// Without the watchers, an idle simulation would see what the host did only at its next look, after a pause.
std::vector<std::unique_ptr<FifoWatcher>> vel_tsi_handle::watchStreams() {
    std::vector<std::unique_ptr<FifoWatcher>> watchers;
    forEachStream([&](const PCIeBlockSync& block, int, bool toHost) {
        watchers.push_back(std::make_unique<FifoWatcher>(block.fifo(),
                                                         toHost ? FifoWatcher::Host::reads : FifoWatcher::Host::writes,
                                                         [runner = m_runner.get()] { runner->wakeFromIdle(); }));
    });
    return watchers;
}

void vel_tsi_handle::stopForGood() {
    try {
        m_runner->shutdown();
    } catch (...) {
        // The simulation's abort, rethrown once the thread has stopped. The thread has reported it already.
    }
    for (const std::unique_ptr<FifoWatcher>& watcher : m_watchers) watcher->stop();
}

/// The process is exiting. The handle itself stays, since the host's own clean-up may yet use it.
void vel_tsi_handle::leaveBehind() {
    stopForGood();
    forEachWatch([](WatchSync& watch) { watch.flush(); });
    forEachStream([](const PCIeBlockSync& block, int, bool) { block.removeFIFOName(); });
}

bool vel_tsi_handle::getHasError() {
    if (!m_error.isSet() && m_runner->aborted()) setError(m_runner->getAbortReason());
    return m_error.isSet();
}

/// The error is published once the simulation has let go of its files and its share of the stack, so that a host that
/// learns of it may start afresh, and before its streams are aborted, so that a peer woken by the abort finds it.
void vel_tsi_handle::setError(const std::string& text) {
    stopForGood();
    m_runner->abandon([&](const std::string& writeErrors) { m_error.set(text + writeErrors); });
}

void vel_tsi_handle::enableFPrintf(const std::string& directory) {
    prepareOutputDirectory(directory, "fprintf");
    m_runner->setDumpDirectory(directory);
}

void vel_tsi_handle::streamAbort() {
    m_runner->stopThread();
    forEachStream([](PCIeBlockSync& block, int, bool) { block.abort(); });
    m_runner->abortConnections();
    m_runner->startThread();
}

int vel_tsi_handle::waitForInterrupt(const void* context, int (*callback)(const void*)) {
    // When another thread's call fails, the simulation is stopped and no interrupt will ever come.
    const auto shouldEnd = [&] { return m_error.isSet() || (callback && callback(context) != 0); };
    const auto ask = [](const void* call) -> int { return (*static_cast<decltype(&shouldEnd)>(call))(); };
    if (!m_runner->waitForInterrupt(&shouldEnd, ask)) return VEL_TSI_NO_INTERRUPT_SOURCE;
    return m_error.isSet() ? VEL_TSI_FAILED : VEL_TSI_OK;
}

void vel_tsi_handle::enableWatchnodes(const std::string& directory) {
    prepareOutputDirectory(directory, "watchnode");
    forEachWatch([&](WatchSync& watch) { watch.enable(directory); });
}

void vel_tsi_handle::disableWatchnodes() {
    forEachWatch([](WatchSync& watch) { watch.disable(); });
    m_runner->flushDebugStreams();
}

void vel_tsi_handle::flushWatchnodes() {
    forEachWatch([](WatchSync& watch) { watch.flush(); });
    m_runner->flushDebugStreams();
}

void vel_tsi_handle::restrictWatchnodes(const std::string& name, int start, int end) {
    forEachWatch([&](WatchSync& watch) { watch.restrict_(name, start, end); });
}
