#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/FileDescriptor.h"
#include "host/vel_shared_fifo.h"

/// The header of a shared FIFO; the ring follows it. The peer can write here at any time, lock or no lock, so the
/// fields are volatile: a value that has been checked is never fetched again.
struct shared_fifo_region_s {
    pthread_mutex_t mutex;
    pthread_cond_t dataAvailable;
    pthread_cond_t spaceAvailable;
    volatile uint64_t capacity;
    volatile uint64_t readOffset;
    volatile uint64_t writeOffset;
    volatile uint8_t readWrap;
    volatile uint8_t writeWrap;
    volatile int32_t abortCode;
    std::byte reserved[24];
};
static_assert(offsetof(shared_fifo_region_s, capacity) == 136 && offsetof(shared_fifo_region_s, abortCode) == 164 &&
                  sizeof(shared_fifo_region_s) == 192,
              "Other programs rely on this layout");

/// The inside of the shared FIFO. Like the C functions above it, it reports failures as error numbers.
namespace vadarovozu::shared_fifo {

using Region = shared_fifo_region_s;

class FifoWaker;

/// What this process knows of its own mapping. It lies just below the region, on a private page that the peer cannot
/// reach and that is found without a table or a lock.
struct Mapping {
    uint64_t capacity;
    std::atomic<unsigned> blockedCalls = 0;
    /// Threads that may still use the region although its user is done with it: it then stays mapped for good.
    std::atomic<unsigned> strandedThreads = 0;
    /// The creator's lock on the whole object, held for as long as the FIFO lives, on an open file of its own that is
    /// never mapped and never passed to a child: so it is held exactly while the creator lives and has not destroyed
    /// the FIFO, and the kernel drops it when the creator dies. It refuses other creators, in this process or in
    /// another.
    FileDescriptor ownership;
    /// A peer's own open file of the object, through which it asks whether the creator still holds its lock.
    FileDescriptor object;
    /// Makes every wake of this mapping's users: on a thread of its own for the creator, whose callers must never wait
    /// on another process for it, and on the calling thread for a peer.
    std::unique_ptr<FifoWaker> waker;
};

inline Mapping& mappingOf(Region& region) {
    return reinterpret_cast<Mapping*>(&region)[-1];
}

inline const Mapping& mappingOf(const Region& region) {
    return reinterpret_cast<const Mapping*>(&region)[-1];
}

inline std::byte* ringOf(Region& region) {
    return reinterpret_cast<std::byte*>(&region + 1);
}

/// Makes `mutex` the process-shared robust mutex that a FIFO's header holds. Returns 0 or an error number.
int initializeMutex(pthread_mutex_t& mutex);

/// These set `region` only on success. `createRegion` gives EEXIST while another creator holds the object. An object
/// left behind is never made again in place, since a peer may still map it: its name is given to a new object.
int createRegion(const char* name, uint64_t capacity, Region*& region);
int openRegion(const char* name, Region*& region);

/// Removes the name only while it is still that of the region's own object, which this process created.
void removeName(const char* name, const Region& region);

/// For a peer: whether the creator is known to be gone, dead or done with the FIFO. A creator that is stopped or slow
/// still holds its lock. Always false for the creator itself.
bool creatorIsGone(const Region& region);

/// In a child just forked: lets go of the child's copy of the creator's lock, which the parent alone holds, and wakes
/// on the calling thread, since the parent's threads are not copied.
void forkedOff(Region& region);

int unmapRegion(Region& region);

/// Empties the ring and lifts an abort. The caller holds the mutex, or is the only one to know the region.
void clear(Region& region);

}  // namespace vadarovozu::shared_fifo
