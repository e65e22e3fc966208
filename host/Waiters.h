#pragma once

#include <pthread.h>

namespace vadarovozu::shared_fifo {

// Wake-ups on a process-shared condition that cannot hang on a waiter that was killed.
//
// The C library puts waiters in two groups. A wake that finds nobody left to wake in the older group first waits until
// every sleeper of that group has left it, and one that was killed in its sleep never does. So once a killed waiter has
// been woken in vain, the next wake of a waiter behind it would wait for ever. That takes two registered waiters, which
// a FIFO with one reader and one writer has only beside a dead one. These look at the library's own counts first, which
// no call exposes, and the caller holds the mutex, so that no waiter joins meanwhile.

/// The threads registered on `condition`, the dead included.
unsigned waitersOn(const pthread_cond_t& condition);

/// These wake as `pthread_cond_signal` and `pthread_cond_broadcast` do, or return EOWNERDEAD, having woken no more than
/// they safely could, when the wake would wait for a sleeper that does not leave, or for the condition's own lock that
/// a thread killed in its own wake still holds.
int wakeOne(pthread_cond_t& condition);
int wakeAll(pthread_cond_t& condition);

/// For a caller that has just taken the mutex over from an owner that died: frees the condition's own lock, should that
/// owner have died inside a wake and so hold it for good. Threads that wait for that lock then go on.
void releaseLockOfDeadWaker(pthread_cond_t& condition);

}  // namespace vadarovozu::shared_fifo
