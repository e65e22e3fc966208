/*
 * Copies bytes between a caller's buffer and the ring behind the shared header, and counts the
 * bytes held. Reading and writing share one loop, which differs only in the end of the ring it
 * works on and the direction of the copy. Each round checks the header afresh under the mutex,
 * then moves the largest contiguous piece, advances its own offset and announces the change to the
 * other side.
 */
#include "host/FifoTransfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/FifoLock.h"

namespace vadarovozu::shared_fifo {
namespace {

/// A checked copy of the ring's state.
struct Ring {
    uint64_t capacity;
    uint64_t readOffset;
    uint64_t writeOffset;
    uint64_t held;
};

int inspect(const FifoLock& lock, Region& region, Ring& ring) {
    if (lock.error()) return lock.error();
    if (const int code = region.abortCode) return code;

    // The private capacity is the one used, so a changed header cannot stretch the bounds of a
    // copy.
    const uint64_t capacity = mappingOf(region).capacity;
    const uint64_t from = region.readOffset;
    const uint64_t to = region.writeOffset;
    if (region.capacity != capacity || from >= capacity || to >= capacity) return EBADMSG;

    // Equal offsets mean empty when the wrap flags agree and full when they differ. With capacity
    // 8, read offset 6 and write offset 2, the ring holds 8 + 2 - 6 = 4 bytes.
    const bool wraps = from == to ? region.readWrap != region.writeWrap : from > to;
    ring = {.capacity = capacity, .readOffset = from, .writeOffset = to, .held = (wraps ? capacity : 0) + to - from};
    return 0;
}

/// One end of the ring, as its user sees it.
struct End {
    uint64_t offset;
    uint64_t available;
    volatile uint64_t& sharedOffset;
    volatile uint8_t& wrap;
    pthread_cond_t& awaited;
    pthread_cond_t& announced;
};

End writingEnd(Region& region, const Ring& ring) {
    return {.offset = ring.writeOffset,
            .available = ring.capacity - ring.held,
            .sharedOffset = region.writeOffset,
            .wrap = region.writeWrap,
            .awaited = region.spaceAvailable,
            .announced = region.dataAvailable};
}

End readingEnd(Region& region, const Ring& ring) {
    return {.offset = ring.readOffset,
            .available = ring.held,
            .sharedOffset = region.readOffset,
            .wrap = region.readWrap,
            .awaited = region.dataAvailable,
            .announced = region.spaceAvailable};
}

/// Moves `length` bytes piece by piece, each with `copy(place in the ring, bytes moved so far, size)`.
template <auto endOf, class Copy>
int transfer(Region& region, uint64_t length, Shortage shortage, Copy copy) {
    FifoLock lock(region, shortage == Shortage::refuse ? Taking::ifFree : Taking::wait);
    uint64_t moved = 0;
    do {
        Ring ring{};
        if (const int error = inspect(lock, region, ring)) return error;
        // Even an empty transfer reports a lock failure, an abort or a bad header first.
        if (length == 0) break;

        const End end = endOf(region, ring);
        if (shortage == Shortage::refuse && end.available < length - moved) return EAGAIN;
        if (end.available == 0) {
            // The offsets may have changed during the wait, so the next round inspects them again,
            // along with the lock's error.
            lock.wait(end.awaited);
            continue;
        }

        const uint64_t untilWrap = ring.capacity - end.offset;
        const uint64_t size = std::min({length - moved, end.available, untilWrap});
        copy(ringOf(region) + end.offset, moved, size);
        moved += size;
        // Moved only after the copy. At offset 6 of 8, a piece of 2 bytes brings the offset to 0
        // and flips the flag.
        end.sharedOffset = size == untilWrap ? 0 : end.offset + size;
        if (size == untilWrap) end.wrap = !end.wrap;
        lock.announce(end.announced);
    } while (moved < length);
    return 0;
}

}  // namespace

int write(Region& region, const void* data, uint64_t length, Shortage shortage) {
    return transfer<writingEnd>(region, length, shortage, [data](std::byte* place, uint64_t moved, uint64_t size) {
        std::memcpy(place, static_cast<const std::byte*>(data) + moved, size);
    });
}

int read(Region& region, void* data, uint64_t length, Shortage shortage) {
    return transfer<readingEnd>(region, length, shortage, [data](std::byte* place, uint64_t moved, uint64_t size) {
        std::memcpy(static_cast<std::byte*>(data) + moved, place, size);
    });
}

int countBytesHeld(Region& region, uint64_t& count, Shortage shortage) {
    Ring ring{};
    // The temporary lock lasts until `inspect` has returned, and `count` is set only on success.
    if (const int error =
            inspect(FifoLock(region, shortage == Shortage::refuse ? Taking::ifFree : Taking::wait), region, ring)) {
        return error;
    }
    count = ring.held;
    return 0;
}

}  // namespace vadarovozu::shared_fifo
