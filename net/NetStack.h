#pragma once

#include <mutex>

namespace vadarovozu {

/// The one TCP/IP stack of the process, as the offload engines share it.
///
/// The stack has no lock of its own, so every call into it, and everything that its callbacks touch in any engine,
/// happens under `lock()`. A callback may come on the thread of another simulation than the one that owns the
/// connection: a timer tick of the stack serves all connections of the process.
class NetStack {
public:
    using Guard = std::unique_lock<std::recursive_mutex>;

    /// Recursive, so that a host access that runs a command may take it again.
    static Guard lock();

    /// Starts the stack unless it runs already. Under the lock.
    static void start();

    /// Runs each of the stack's ticks that is due by the monotonic clock, once per period for the whole process. The
    /// first call runs all three. Under the lock.
    static void tickTimers();
};

}  // namespace vadarovozu
