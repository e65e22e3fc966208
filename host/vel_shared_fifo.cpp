#include "host/vel_shared_fifo.h"

#include <cerrno>

#include "host/FifoLock.h"
#include "host/FifoRegion.h"
#include "host/FifoRegistry.h"
#include "host/FifoTransfer.h"

namespace fifo = vadarovozu::shared_fifo;

int vel_shared_fifo_create(const char* name, unsigned long capacity, shared_fifo_region_s** region) {
    return name && region ? fifo::createRegion(name, capacity, *region) : EINVAL;
}

int vel_shared_fifo_open(const char* name, shared_fifo_region_s** region) {
    return name && region ? fifo::openRegion(name, *region) : EINVAL;
}

int vel_shared_fifo_close(shared_fifo_region_s* region) {
    return fifo::isOwnRegion(region) ? fifo::unmapRegion(*region) : EINVAL;
}

int vel_shared_fifo_destroy(shared_fifo_region_s* region) {
    if (!fifo::isOwnRegion(region)) return EINVAL;
    // The mutex and the conditions own nothing outside the region, and are left intact: the peer needs them to learn of
    // the abort, and destroying a condition would wait for ever for a waiter that was killed.
    return fifo::releaseBlockedCalls(*region) ? fifo::unmapRegion(*region) : EBUSY;
}

int vel_shared_fifo_write(shared_fifo_region_s* region, const void* data, unsigned long length) {
    return fifo::isOwnRegion(region) && (data || length == 0) ? fifo::write(*region, data, length, fifo::Shortage::wait)
                                                              : EINVAL;
}

int vel_shared_fifo_read(shared_fifo_region_s* region, void* data, unsigned long length) {
    return fifo::isOwnRegion(region) && (data || length == 0) ? fifo::read(*region, data, length, fifo::Shortage::wait)
                                                              : EINVAL;
}

int vel_shared_fifo_get_data_available(shared_fifo_region_s* region, unsigned long* count) {
    return fifo::isOwnRegion(region) && count ? fifo::countBytesHeld(*region, *count) : EINVAL;
}

int vel_shared_fifo_get_space_available(shared_fifo_region_s* region, unsigned long* count) {
    if (const int error = vel_shared_fifo_get_data_available(region, count)) return error;
    *count = fifo::mappingOf(*region).capacity - *count;
    return 0;
}

int vel_shared_fifo_abort(shared_fifo_region_s* region) {
    if (!fifo::isOwnRegion(region)) return EINVAL;
    fifo::FifoLock lock(*region);
    if (!lock.error()) lock.markAborted();
    return lock.error();
}

int vel_shared_fifo_reset(shared_fifo_region_s* region) {
    if (!fifo::isOwnRegion(region)) return EINVAL;
    fifo::FifoLock lock(*region);
    if (!lock.error()) lock.clearRing();
    return lock.error();
}
