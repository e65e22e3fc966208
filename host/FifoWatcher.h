#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/SharedFIFO.h"

namespace vadarovozu {

/// Tells the simulation at once when the host moves its end of a shared FIFO, so that an idle simulation need not wait
/// for its next look at the FIFO. The host may be a thread of this process or another process.
///
/// A host signals the data-available condition after it writes and the space-available condition after it reads. The
/// watcher waits, on a thread of its own and with the region's mutex like any reader or writer, on the one condition
/// that the host signals: the host itself never waits on it and the simulation never signals it, so no wake-up meant
/// for the one goes to the other. It calls `onMove` after each change of the host's offset or of the abort code since
/// construction, and also looks every `lookInterval`, in case a host moved without a signal. A lock on the region that
/// fails for good only slows its looks down. A host that is stopped holds up this thread and nothing else.
class FifoWatcher {
public:
    enum class Host { writes, reads };

    static constexpr std::chrono::milliseconds kLookInterval{50};

    /// The FIFO must outlive the watcher. `onMove` is called on the watcher's thread, without the region's mutex.
    FifoWatcher(SharedFIFO& fifo, Host host, std::function<void()> onMove,
                std::chrono::milliseconds lookInterval = kLookInterval);
    FifoWatcher(const FifoWatcher&) = delete;
    FifoWatcher& operator=(const FifoWatcher&) = delete;
    ~FifoWatcher() { stop(); }

    /// Ends the watch, and returns once `onMove` will not be called again. Any thread may call it, more than once.
    /// Should a stopped host hold the thread up, it is left to end by itself, and the FIFO's region stays mapped.
    void stop();

private:
    /// Where the host's end stands. Any change of it is news for the simulation.
    struct HostEnd {
        uint64_t offset;
        uint8_t wrap;
        int32_t abortCode;
        bool operator==(const HostEnd&) const = default;
    };

    enum class Outcome { moved, unchanged, failed };

    /// What the thread uses, which lives as long as the thread, should that outlive the watcher.
    struct Watch {
        Watch(SharedFIFO& fifo, Host watched, std::function<void()> whenMoved, std::chrono::milliseconds interval);

        shared_fifo_region_s& region;
        shared_fifo::FifoWaker& waker;
        const Host host;
        pthread_cond_t& signalled;  // The condition that the host signals.
        const std::function<void()> onMove;
        const std::chrono::milliseconds lookInterval;
        std::mutex callMutex;  // Held while `onMove` runs, and while `stopping` is set.
        bool stopping = false;
        std::atomic<bool> stopAsked = false;
        std::atomic<bool> ended = false;

        std::optional<HostEnd> lookNow();
        void run(std::optional<HostEnd> seen);
        Outcome awaitMove(std::optional<HostEnd>& seen);
        HostEnd hostEnd() const;
    };

    const std::shared_ptr<Watch> m_watch;
    std::mutex m_stopMutex;  // Guards the end of `m_thread`.
    std::thread m_thread;    // Last, since it uses all of the above.
};

}  // namespace vadarovozu
