#include "host/FifoWatcher.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "host/FifoLock.h"
#include "host/FifoRegion.h"
#include "host/FifoWaker.h"
#include "host/OwnLibrary.h"

namespace vadarovozu {
namespace {

using shared_fifo::deadlineAfter;
using shared_fifo::FifoLock;

/// How often a stop asks again for the watcher to be woken, in case the first came just before it began to wait.
constexpr std::chrono::milliseconds kStopRepeat(1);
/// How long a stop waits for the watcher to end before it leaves it to end by itself.
constexpr std::chrono::milliseconds kStopPatience(1000);

}  // namespace

FifoWatcher::FifoWatcher(SharedFIFO& fifo, Host host, std::function<void()> onMove,
                         std::chrono::milliseconds lookInterval)
    : m_watch(std::make_shared<Watch>(fifo, host, std::move(onMove), lookInterval)),
      m_thread([watch = m_watch, seen = m_watch->lookNow()] { watch->run(seen); }) {}

FifoWatcher::Watch::Watch(SharedFIFO& fifo, Host watched, std::function<void()> whenMoved,
                          std::chrono::milliseconds interval)
    : region(fifo.region()),
      waker(fifo.waker()),
      host(watched),
      signalled(watched == Host::writes ? fifo.region().dataAvailable : fifo.region().spaceAvailable),
      onMove(std::move(whenMoved)),
      lookInterval(interval) {}

void FifoWatcher::stop() {
    const std::lock_guard lock(m_stopMutex);
    if (!m_thread.joinable()) return;
    {
        const std::lock_guard calls(m_watch->callMutex);
        m_watch->stopping = true;
    }
    m_watch->stopAsked = true;
    // Nobody else waits on this condition, so the wakes reach only the watcher. They go through the FIFO's waker, since
    // a wake may be held up by the host.
    const auto end = std::chrono::steady_clock::now() + kStopPatience;
    while (!m_watch->ended.load() && std::chrono::steady_clock::now() < end) {
        m_watch->waker.request(m_watch->signalled);
        std::this_thread::sleep_for(kStopRepeat);
    }
    if (m_watch->ended.load()) {
        m_thread.join();
    } else {
        ++shared_fifo::mappingOf(m_watch->region).strandedThreads;
        OwnLibrary::keepLoadedForGood();
        m_thread.detach();
    }
}

/// Where the host's end stands as the watch begins, so that every move after it is reported.
std::optional<FifoWatcher::HostEnd> FifoWatcher::Watch::lookNow() {
    const FifoLock lock(region);
    if (lock.error() && lock.error() != EOWNERDEAD) return std::nullopt;
    return hostEnd();
}

void FifoWatcher::Watch::run(std::optional<HostEnd> seen) {
    while (!stopAsked.load()) {
        switch (awaitMove(seen)) {
            case Outcome::moved: {
                const std::lock_guard calls(callMutex);
                if (!stopping) onMove();
                break;
            }
            case Outcome::unchanged: break;
            case Outcome::failed:
                // The simulation's own calls meet the same failure, and end it.
                std::this_thread::sleep_for(std::min(lookInterval, kLookInterval));
                break;
        }
    }
    ended = true;
}

/// Waits with the region's mutex until the host's end differs from `seen`, a stop is asked for, or the next look is
/// due. Sets `seen` to where the end then stands.
FifoWatcher::Outcome FifoWatcher::Watch::awaitMove(std::optional<HostEnd>& seen) {
    FifoLock lock(region);
    // A previous owner that died leaves the mutex to us, with the FIFO aborted.
    if (lock.error() && lock.error() != EOWNERDEAD) return Outcome::failed;
    if (!seen) seen = hostEnd();

    const timespec deadline = deadlineAfter(lookInterval);
    while (hostEnd() == *seen && !stopAsked.load()) {
        const int result = pthread_cond_timedwait(&signalled, &region.mutex, &deadline);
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
FifoWatcher::HostEnd FifoWatcher::Watch::hostEnd() const {
    const bool writes = host == Host::writes;
    return {.offset = writes ? region.writeOffset : region.readOffset,
            .wrap = writes ? region.writeWrap : region.readWrap,
            .abortCode = region.abortCode};
}

}  // namespace vadarovozu
