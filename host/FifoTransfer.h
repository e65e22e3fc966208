#pragma once

#include <cstdint>

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {

/// What a transfer does when there is not enough data or space for all of it, or another holds the mutex.
enum class Shortage {
    wait,
    /// Never waits on another process: moves nothing, and returns `EAGAIN` for want of data or space, or `EBUSY` when
    /// the mutex is not free within a moment.
    refuse,
};

// Each takes the region's mutex, and checks the header before it relies on it.

int write(Region& region, const void* data, uint64_t length, Shortage shortage);
int read(Region& region, void* data, uint64_t length, Shortage shortage);
/// With `refuse`, this never waits on another process either: `EBUSY` as above.
int countBytesHeld(Region& region, uint64_t& count, Shortage shortage = Shortage::wait);

}  // namespace vadarovozu::shared_fifo
