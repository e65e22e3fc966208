#include "tcpip/src/core/netstack_timers.h"

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/sys_clock.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu {
namespace {

TimeoutRecord* timeouts = nullptr;  // Earliest first.
uint32_t timeouts_base = 0;         // What the first record's time counts from.
bool is_tcp_armed = false;

void on_tcp_timeout(void*) {
    is_tcp_armed = false;
    tcp_tmr();
    tcp_timer_needed();
}

void on_reassembly_timeout(void*) {
    ip_reass_tmr();
    sys_timeout(kReassIntervalMs, on_reassembly_timeout, nullptr);
}

void on_arp_timeout(void*) {
    etharp_tmr();
    sys_timeout(kArpIntervalMs, on_arp_timeout, nullptr);
}

/// Takes a record off the list and frees it.
TimeoutRecord take(TimeoutRecord*& link) {
    const TimeoutRecord record = *link;
    memp_free(MEMP_SYS_TIMEOUT, link);
    link = record.next;
    return record;
}

}  // namespace

void sys_timeouts_init() {
    sys_timeout(kReassIntervalMs, on_reassembly_timeout, nullptr);
    sys_timeout(kArpIntervalMs, on_arp_timeout, nullptr);
    sys_restart_timeouts();
}

void sys_timeout(uint32_t ms, sys_timeout_handler handler, void* arg) {
    auto* record = memp_new<TimeoutRecord>(MEMP_SYS_TIMEOUT);
    netstack_assert(record != nullptr, "sys_timeout: timeout != NULL, pool MEMP_SYS_TIMEOUT is empty");

    TimeoutRecord** link = &timeouts;
    for (; *link && (*link)->time <= ms; link = &(*link)->next) ms -= (*link)->time;
    *record = {.next = *link, .time = ms, .handler = handler, .arg = arg};
    if (record->next) record->next->time -= ms;
    *link = record;
}

void sys_untimeout(sys_timeout_handler handler, void* arg) {
    TimeoutRecord** link = &timeouts;
    while (*link && ((*link)->handler != handler || (*link)->arg != arg)) link = &(*link)->next;
    if (!*link) return;
    const TimeoutRecord cancelled = take(*link);
    if (cancelled.next) cancelled.next->time += cancelled.time;
}

void sys_check_timeouts() {
    const uint32_t now = sys_now();
    uint32_t elapsed = now - timeouts_base;
    while (timeouts && timeouts->time <= elapsed) {
        const TimeoutRecord due = take(timeouts);
        timeouts_base = now;
        elapsed -= due.time;
        if (due.handler) due.handler(due.arg);
    }
}

void sys_restart_timeouts() {
    timeouts_base = sys_now();
}

void tcp_timer_needed() {
    if (is_tcp_armed || (!tcp_active_pcbs && !tcp_tw_pcbs)) return;
    is_tcp_armed = true;
    sys_timeout(kTcpFastIntervalMs, on_tcp_timeout, nullptr);
}

}  // namespace vadarovozu
