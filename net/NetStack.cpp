#include "net/NetStack.h"

#include <time.h>

#include <array>
#include <cstdint>

#include "core/Immortal.h"
#include "net/TCPSync.h"
#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/netstack.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/tcp_timers.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu {
namespace {

/// A reading of the monotonic clock, to the microsecond.
struct ClockMark {
    int64_t seconds = 0;
    int64_t micros = 0;
};

struct Timer {
    int64_t period;  // In milliseconds.
    void (*tick)();
    ClockMark lastRun;  // The clock's origin before the first run.
};

ClockMark monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {.seconds = now.tv_sec, .micros = now.tv_nsec / 1000};
}

/// Whole milliseconds from `since` to `now`, the difference of the microseconds truncated on its own.
int64_t millisecondsBetween(const ClockMark& since, const ClockMark& now) {
    return (now.seconds - since.seconds) * 1000 + (now.micros - since.micros) / 1000;
}

}  // namespace

NetStack::Guard NetStack::lock() {
    // Never destroyed: a simulation thread may still run while the process exits.
    struct StackMutex : std::recursive_mutex {};
    return Guard(immortal<StackMutex>());
}

void NetStack::start() {
    debug_flags = 0;
    if (TCPSync::m_netstack_initialised) return;
    netstack_init();
    TCPSync::m_netstack_initialised = true;
}

void NetStack::tickTimers() {
    // Guarded by the lock, like the stack itself.
    static std::array<Timer, 3> timers{{
        {.period = kTcpFastIntervalMs, .tick = tcp_tmr, .lastRun = {}},
        {.period = kReassIntervalMs, .tick = ip_reass_tmr, .lastRun = {}},
        {.period = kArpIntervalMs, .tick = etharp_tmr, .lastRun = {}},
    }};
    const ClockMark now = monotonicNow();
    for (Timer& timer : timers) {
        if (millisecondsBetween(timer.lastRun, now) < timer.period) continue;
        timer.lastRun = now;
        timer.tick();
    }
}

}  // namespace vadarovozu
