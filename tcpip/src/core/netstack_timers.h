#pragma once

// A list of timeouts that can drive the stack's three tick functions by the wall clock. An owner may just as well
// call `tcp_tmr`, `ip_reass_tmr` and `etharp_tmr` itself and never look at the list.

#include <cstdint>

namespace vadarovozu {

using sys_timeout_handler = void (*)(void* arg);

struct TimeoutRecord {
    TimeoutRecord* next;
    uint32_t time;  ///< Milliseconds after the record before it.
    sys_timeout_handler handler;
    void* arg;
};

/// Arms the reassembly and ARP ticks.
void sys_timeouts_init();

/// Has `handler(arg)` called once, `ms` after the list last advanced. An empty pool is fatal.
void sys_timeout(uint32_t ms, sys_timeout_handler handler, void* arg);

/// Cancels the earliest timeout with that handler and argument, if any.
void sys_untimeout(sys_timeout_handler handler, void* arg);

/// Calls the handlers that are due.
void sys_check_timeouts();

/// Forgets the time that has passed since the list last advanced.
void sys_restart_timeouts();

/// Arms TCP's tick, unless it is armed or there is no connection to look after.
void tcp_timer_needed();

}  // namespace vadarovozu
