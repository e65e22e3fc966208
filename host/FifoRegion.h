#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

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

/// What this process knows of its own mapping. It lies just below the region, on a private page that the peer cannot
/// reach and that is found without a table or a lock.
struct Mapping {
    uint64_t capacity;
    std::atomic<unsigned> blockedCalls = 0;
    /// The creator's lock on the object, for as long as the FIFO lives, so that no other creator can take over a FIFO
    /// in use, in this process or in another. The kernel lets go of it when the creator dies.
    FileDescriptor ownership;
};

inline Mapping& mappingOf(Region& region) {
    return reinterpret_cast<Mapping*>(&region)[-1];
}

inline std::byte* ringOf(Region& region) {
    return reinterpret_cast<std::byte*>(&region + 1);
}

/// These set `region` only on success. `createRegion` gives EEXIST while another creator holds the object.
int createRegion(const char* name, uint64_t capacity, Region*& region);
int openRegion(const char* name, Region*& region);

int unmapRegion(Region& region);

/// Makes a process-shared condition, whatever was there before.
int initializeCondition(pthread_cond_t& condition);

/// Empties the ring and lifts an abort. The caller holds the mutex, or is the only one to know the region.
void clear(Region& region);

}  // namespace vadarovozu::shared_fifo
