#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "host/vel_shared_fifo.h"

namespace vadarovozu {

/// Tells the simulation at once when the host moves its end of a shared FIFO, so that an idle simulation need not wait
/// for its next look at the FIFO. The host may be a thread of this process or another process.
///
/// A host signals the data-available condition after it writes and the space-available condition after it reads. The
/// watcher waits, on a thread of its own and with the region's mutex like any reader or writer, on the one condition
/// that the host signals: the host itself never waits on it and the simulation never signals it, so no wake-up meant
/// for the one goes to the other. It calls `onMove` after each change of the host's offset or of the abort code since
/// construction, and also looks every `lookInterval`, in case a host moved without a signal. A lock on the region that
/// fails for good only slows its looks down.
class FifoWatcher {
public:
    enum class Host { writes, reads };

    static constexpr std::chrono::milliseconds kLookInterval{50};

    /// The region must outlive the watcher. `onMove` is called on the watcher's thread, without the region's mutex.
    FifoWatcher(shared_fifo_region_s& region, Host host, std::function<void()> onMove,
                std::chrono::milliseconds lookInterval = kLookInterval);
    FifoWatcher(const FifoWatcher&) = delete;
    FifoWatcher& operator=(const FifoWatcher&) = delete;
    ~FifoWatcher() { stop(); }

    /// Ends the watch, and returns once `onMove` will not be called again. Any thread may call it, more than once.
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

    std::optional<HostEnd> lookNow();
    void watch(std::optional<HostEnd> seen);
    Outcome awaitMove(std::optional<HostEnd>& seen);
    HostEnd hostEnd() const;

    shared_fifo_region_s& m_region;
    const Host m_host;
    pthread_cond_t& m_signalled;  // The condition that the host signals.
    const std::function<void()> m_onMove;
    const std::chrono::milliseconds m_lookInterval;

    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_ended = false;
    std::mutex m_stopMutex;  // Guards the join of `m_thread`.
    std::thread m_thread;    // Last, since it uses all of the above.
};

}  // namespace vadarovozu
