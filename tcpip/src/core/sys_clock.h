#pragma once

// The wall clock, counted from `sys_init` or, if that was never called, from the epoch.

#include <cstdint>

namespace vadarovozu {

void sys_init();

/// Milliseconds, modulo 2^32.
uint32_t sys_now();

/// Hundredths of a second. Stays at 0x7FFFFFFE once they no longer fit into 31 bits.
uint32_t sys_jiffies();

}  // namespace vadarovozu
