#pragma once

#include <cstdint>

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {

/// Holds a region's mutex for one call, and copes with a peer that dies at any point of its own calls.
class FifoLock {
public:
    explicit FifoLock(Region& region) : m_region(region), m_error(lock()) {}
    FifoLock(const FifoLock&) = delete;
    FifoLock& operator=(const FifoLock&) = delete;
    /// Also runs when the thread is cancelled in `wait`.
    ~FifoLock();

    /// Why the region must be left alone, or 0.
    int error() const { return m_error; }

    /// Lets go of the mutex until `condition` is signalled, or for a moment only. Check `error` afterwards.
    void wait(pthread_cond_t& condition);

    /// Wakes a waiter on `condition`. Where a waiter that died stands in the way, the FIFO is aborted instead, and the
    /// result is EOWNERDEAD.
    int announce(pthread_cond_t& condition);

    /// Marks the FIFO aborted and wakes whoever waits for it. EOWNERDEAD if some waiter could not be woken, because one
    /// that died stands in its way.
    int abort();

    /// For a holder that has just taken the mutex over from an owner that died: marks it consistent, frees what that
    /// owner may have held of the conditions, and aborts the FIFO, whose contents are not to be trusted until a reset.
    void takeOverFromDeadOwner();

private:
    int lock();
    void unlock();
    int afterLocking(int result);

    Region& m_region;
    bool m_held = false;
    uint64_t m_waits = 0;
    int m_error;  // Last, since locking uses all of the above.
};

/// Aborts the FIFO, then waits until no call is blocked on this mapping of it. False if one is still there.
bool releaseBlockedCalls(Region& region);

}  // namespace vadarovozu::shared_fifo
