#pragma once

#include <cstdint>

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {

/// What a transfer does when there is not enough data or space for all of it.
enum class Shortage {
    wait,
    refuse,  ///< Moves nothing, and returns `EAGAIN`.
};

// Each takes the region's mutex, and checks the header before it relies on it.

int write(Region& region, const void* data, uint64_t length, Shortage shortage);
int read(Region& region, void* data, uint64_t length, Shortage shortage);
int countBytesHeld(Region& region, uint64_t& count);

}  // namespace vadarovozu::shared_fifo
