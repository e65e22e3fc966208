#include "host/FifoWatcher.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "host/FifoLock.h"
#include "host/Waiters.h"

namespace vadarovozu {
namespace {

using shared_fifo::FifoLock;

/// How often a stop repeats its broadcast, in case the first came just before the watcher began to wait.
constexpr std::chrono::microseconds kStopRepeat(100);

/// On the clock of the region's conditions, which their creator left at its default.
timespec deadlineAfter(std::chrono::nanoseconds interval) {
    constexpr long kNanosecondsPerSecond = 1'000'000'000;
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const long long nanoseconds = deadline.tv_nsec + interval.count();
    deadline.tv_sec += static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    return deadline;
}

}  // namespace

FifoWatcher::FifoWatcher(shared_fifo_region_s& region, Host host, std::function<void()> onMove,
                         std::chrono::milliseconds lookInterval)
    : m_region(region),
      m_host(host),
      m_signalled(host == Host::writes ? region.dataAvailable : region.spaceAvailable),
      m_onMove(std::move(onMove)),
      m_lookInterval(lookInterval),
      m_thread([this, seen = lookNow()] { watch(seen); }) {}

void FifoWatcher::stop() {
    const std::lock_guard lock(m_stopMutex);
    if (!m_thread.joinable()) return;
    m_stopping = true;
    // Nobody else waits on this condition, so the wakes reach only the watcher. The lock takes the mutex over from a
    // peer that died holding it, and frees the condition should the peer have died inside a wake of its own, where the
    // watcher would otherwise wait for ever.
    while (!m_ended.load()) {
        {
            const FifoLock regionLock(m_region);
            shared_fifo::wakeAll(m_signalled);
        }
        std::this_thread::sleep_for(kStopRepeat);
    }
    m_thread.join();
}

/// Where the host's end stands as the watch begins, so that every move after it is reported.
std::optional<FifoWatcher::HostEnd> FifoWatcher::lookNow() {
    const FifoLock lock(m_region);
    if (lock.error() && lock.error() != EOWNERDEAD) return std::nullopt;
    return hostEnd();
}

void FifoWatcher::watch(std::optional<HostEnd> seen) {
    while (!m_stopping.load()) {
        switch (awaitMove(seen)) {
            case Outcome::moved: m_onMove(); break;
            case Outcome::unchanged: break;
            case Outcome::failed:
                // The simulation's own calls meet the same failure, and end it.
                std::this_thread::sleep_for(std::min(m_lookInterval, kLookInterval));
                break;
        }
    }
    m_ended = true;
}

/// Waits with the region's mutex until the host's end differs from `seen`, a stop is asked for, or the next look is
/// due. Sets `seen` to where the end then stands.
FifoWatcher::Outcome FifoWatcher::awaitMove(std::optional<HostEnd>& seen) {
    FifoLock lock(m_region);
    // A previous owner that died leaves the mutex to us, with the FIFO aborted.
    if (lock.error() && lock.error() != EOWNERDEAD) return Outcome::failed;
    if (!seen) seen = hostEnd();

    const timespec deadline = deadlineAfter(m_lookInterval);
    while (hostEnd() == *seen && !m_stopping.load()) {
        const int result = pthread_cond_timedwait(&m_signalled, &m_region.mutex, &deadline);
        if (result == ETIMEDOUT) break;
        if (result == EOWNERDEAD) {
            lock.takeOverFromDeadOwner();
        } else if (result != 0) {
            return Outcome::failed;
        }
    }
    const HostEnd now = hostEnd();
    return std::exchange(*seen, now) == now ? Outcome::unchanged : Outcome::moved;
}

/// The caller holds the region's mutex.
FifoWatcher::HostEnd FifoWatcher::hostEnd() const {
    const bool writes = m_host == Host::writes;
    return {.offset = writes ? m_region.writeOffset : m_region.readOffset,
            .wrap = writes ? m_region.writeWrap : m_region.readWrap,
            .abortCode = m_region.abortCode};
}

}  // namespace vadarovozu
