#pragma once

#include "host/FifoRegion.h"

namespace vadarovozu::shared_fifo {

// The regions that this library has mapped in this process. The C functions take no other pointer: the library keeps
// what it knows of a mapping just below it, where a region that the host mapped by itself has nothing, or another
// mapping. Any thread may call these.

void rememberRegion(const Region& region);
/// Before the region is unmapped.
void forgetRegion(const Region& region);
bool isOwnRegion(const Region* region);
/// For the waker of a region that stays mapped for good, for a thread that may still use it, once it is forgotten:
/// keeps it where a leak checker finds it.
void keepForGood(const FifoWaker* waker);

}  // namespace vadarovozu::shared_fifo
