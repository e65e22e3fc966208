#pragma once

#include <pthread.h>

namespace vadarovozu::shared_fifo {

// What a wake of a process-shared condition would wait for, on the releases of the C library that make it wait.
//
// From glibc 2.25 to 2.40, a condition keeps its waiters in two groups, and a wake that finds nobody left to wake in
// the older group first waits, holding the condition's own lock, until every sleeper of that group has left it. A
// sleeper that was killed never does, and every later wake, and every waiter whose time runs out, would wait for ever
// behind that lock. No call tells whether a wake would wait; the counts that do are private, so they are read here by
// their place in the condition, and only when the running C library is one of those releases. Any other takes the
// plain path: from 2.41 on, a wake no longer waits for the sleepers it has woken. Whether anybody waits at all is read
// the same way, on the releases whose layout is known, so that a transfer that has nobody to wake costs no wake.

/// False only where the running C library's layout is known and says that nobody waits on `condition`, so that a wake
/// has nothing to do. The caller holds the mutex that goes with the condition, which every waiter holds to join it.
bool mayHaveWaiters(const pthread_cond_t& condition);

/// Wakes every waiter on `condition` unless that would wait for a woken sleeper that has not left yet, which may be one
/// that was killed. Then it wakes as many as it can without waiting, and returns false: the caller tries again later.
/// The caller holds the mutex that goes with the condition, so that no waiter joins meanwhile.
bool wakeAllWithoutWaiting(pthread_cond_t& condition);

/// True only where the running C library's layout is known and says that the condition's own lock is taken, which a
/// wake would wait for: for a moment where a live process holds it, for ever where the holder was killed inside a wake.
bool ownLockIsTaken(const pthread_cond_t& condition);

/// The word of a process-shared robust `mutex` that the kernel looks at when a holder dies (the holder's thread id and
/// the flags of the kernel's robust locks), where the running C library's layout is known to keep it first; else 0,
/// which reads as a free lock, so that the caller takes the plain path and waits for whoever may hold it.
unsigned robustLockWord(const pthread_mutex_t& mutex);

/// True only where the running C library's layout is known and says that `mutex` is no longer of the kind that a
/// process-shared robust mutex is: something has written over it, and no locker can rely on it any more.
bool isNoRobustSharedMutex(const pthread_mutex_t& mutex);

}  // namespace vadarovozu::shared_fifo
