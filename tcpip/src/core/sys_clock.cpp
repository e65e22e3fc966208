/*
 * Measures time since `start_time`, which stays zero, the epoch, until `sys_init` sets it. Both
 * counters read the wall clock afresh at each call, so setting the system clock moves them too.
 */
#include "tcpip/src/core/sys_clock.h"

#include <sys/time.h>

namespace vadarovozu {
namespace {

constexpr time_t kJiffiesPerSecond = 100;
constexpr suseconds_t kMicrosecondsPerJiffy = 1'000'000 / kJiffiesPerSecond;
constexpr uint32_t kLastJiffy = 0x7FFFFFFE;

timeval start_time{};

timeval wall_clock() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

}  // namespace

void sys_init() {
    start_time = wall_clock();
}

uint32_t sys_now() {
    const timeval now = wall_clock();
    return static_cast<uint32_t>((now.tv_sec - start_time.tv_sec) * 1000 + (now.tv_usec - start_time.tv_usec) / 1000);
}

uint32_t sys_jiffies() {
    const timeval now = wall_clock();
    const time_t seconds = now.tv_sec - start_time.tv_sec;
    // The limit is 2147483646 / 100 = 21474836 seconds. A clock set back by seconds to before the
    // start also gives `kLastJiffy`.
    if (seconds < 0 || seconds >= kLastJiffy / kJiffiesPerSecond) return kLastJiffy;
    const suseconds_t begun_jiffies = (now.tv_usec + kMicrosecondsPerJiffy - 1) / kMicrosecondsPerJiffy;
    return static_cast<uint32_t>(seconds * kJiffiesPerSecond + begun_jiffies);
}

}  // namespace vadarovozu
