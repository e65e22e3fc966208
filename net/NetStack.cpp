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

struct Timer {
    int64_t period;
    void (*tick)();
    int64_t lastRun;  // In milliseconds of the monotonic clock; 0 before the first run.
};

int64_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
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
        {.period = kTcpFastIntervalMs, .tick = tcp_tmr, .lastRun = 0},
        {.period = kReassIntervalMs, .tick = ip_reass_tmr, .lastRun = 0},
        {.period = kArpIntervalMs, .tick = etharp_tmr, .lastRun = 0},
    }};
    const int64_t now = monotonicMilliseconds();
    for (Timer& timer : timers) {
        if (timer.lastRun != 0 && now - timer.lastRun < timer.period) continue;
        timer.lastRun = now;
        timer.tick();
    }
}

}  // namespace vadarovozu
