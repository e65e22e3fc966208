#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {

/// How a caller takes a region's mutex.
enum class Taking {
    wait,    ///< For as long as its holder keeps it, a stopped holder included.
    ifFree,  ///< Within a moment, or not at all: the lock's error is then EBUSY.
};

/// Holds a region's mutex for one call, and copes with a peer that dies at any point of its own calls. Its wakes go to
/// the mapping's waker, so that no call waits for a wake to finish.
class FifoLock {
public:
    explicit FifoLock(Region& region, Taking taking = Taking::wait) : m_region(region), m_error(lock(taking)) {}
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;
    /// Also runs when the thread is cancelled in `wait`.
    ~FifoLock();

    /// Why the region must be left alone, or 0.
    int error() const { return m_error; }

    /// Lets go of the mutex until `condition` is signalled, or for a while only. Check `error` afterwards: it is
    /// EOWNERDEAD once the FIFO's creator is known to be gone.
    void wait(pthread_cond_t& condition);

    /// Wakes the waiters on `condition`.
    void announce(pthread_cond_t& condition);

    /// Marks the FIFO aborted and wakes whoever waits on it.
    void markAborted();

    /// Empties the ring, lifts an abort, and wakes the waiters, so that a blocked writer takes up the room.
    void clearRing();

    /// For a holder that has just taken the mutex over from an owner that died: marks it consistent, and aborts the
    /// FIFO, whose contents are not to be trusted until a reset.
    void takeOverFromDeadOwner();

private:
    int lock(Taking taking);
    void unlock();
    int afterLocking(int result);

    Region& m_region;
    bool m_held = false;
    uint64_t m_waits = 0;
    int m_error;  // Last, since locking uses all of the above.
};

/// A deadline `interval` from now, for a timed wait on one of the region's conditions: on their clock, which their
/// creator leaves at its default.
timespec deadlineAfter(std::chrono::nanoseconds interval);

/// Aborts the FIFO without waiting on another process: should the mutex be held, the code is stored without it.
void abortWithoutWaiting(Region& region);

/// Aborts the FIFO, then waits a while until no call is blocked on this mapping of it. False if one is still there.
bool releaseBlockedCalls(Region& region);

}  // namespace vadarovozu::shared_fifo
