#include "tcpip/src/core/tcp_lists.h"

#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/netstack_timers.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/tcp.h"

namespace vadarovozu {

tcp_pcb* tcp_listen_pcbs = nullptr;
tcp_pcb* tcp_bound_pcbs = nullptr;
tcp_pcb* tcp_active_pcbs = nullptr;
tcp_pcb* tcp_tw_pcbs = nullptr;
const std::array<tcp_pcb**, 4> tcp_pcb_lists{&tcp_listen_pcbs, &tcp_bound_pcbs, &tcp_active_pcbs, &tcp_tw_pcbs};
tcp_pcb* tcp_input_pcb = nullptr;
uint32_t tcp_ticks = 0;

namespace {

PcbWatch* innermost_watch = nullptr;
uint32_t latest_iss = kTcpFirstSequenceBase;
uint16_t latest_port = kTcpFirstLocalPort;

void tcp_evict_oldest_time_wait() {
    tcp_pcb* oldest = tcp_tw_pcbs;
    for (tcp_pcb* pcb = tcp_tw_pcbs; pcb; pcb = pcb->next) {
        if (tcp_idle_ticks(pcb) >= tcp_idle_ticks(oldest)) oldest = pcb;
    }
    if (oldest) tcp_abort(oldest);
}

void tcp_evict_by_priority(uint8_t prio) {
    tcp_pcb* victim = nullptr;
    uint8_t highest_prio = std::min(prio, kTcpPriorityMax);
    uint32_t least_idle = 0;
    for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next) {
        if (pcb->prio > highest_prio || tcp_idle_ticks(pcb) < least_idle) continue;
        victim = pcb;
        highest_prio = pcb->prio;
        least_idle = tcp_idle_ticks(pcb);
    }
    if (!victim) return;
    netstack_trace(kTraceWarning, "tcp: the connection on port %u makes room for a new one", victim->local_port);
    tcp_abort(victim);
}

tcp_pcb* take_block(uint8_t prio) {
    if (auto* pcb = memp_new<tcp_pcb>(MEMP_TCP_PCB)) return pcb;
    tcp_evict_oldest_time_wait();
    if (auto* pcb = memp_new<tcp_pcb>(MEMP_TCP_PCB)) return pcb;
    tcp_evict_by_priority(prio);
    return memp_new<tcp_pcb>(MEMP_TCP_PCB);
}

void drop_segments(tcp_pcb* pcb) {
    for (tcp_seg** queue : {&pcb->ooseq, &pcb->unsent, &pcb->unacked}) tcp_segs_free(std::exchange(*queue, nullptr));
    pcb->snd_queuelen = 0;
    pcb->unsent_oversize = 0;
    pcb->rtime = kTcpTimerStopped;
}

void leave_backlog(const tcp_pcb* half_open) {
    auto* listener = static_cast<tcp_pcb_listen*>(tcp_find_on(tcp_listen_pcbs, [&](const tcp_pcb& other) {
        return other.local_port == half_open->local_port &&
               (ip_addr_is_any(other.local_ip) || other.local_ip == half_open->local_ip);
    }));
    if (listener && listener->pending_accepts > 0) --listener->pending_accepts;
}

}  // namespace

PcbWatch::PcbWatch(tcp_pcb* watched) : pcb(watched), m_outer(std::exchange(innermost_watch, this)) {}

PcbWatch::~PcbWatch() {
    innermost_watch = m_outer;
}

void PcbWatch::forget(const tcp_pcb* freed) {
    for (PcbWatch* watch = innermost_watch; watch; watch = watch->m_outer) {
        if (watch->pcb == freed) watch->pcb = nullptr;
    }
}

void tcp_link(tcp_pcb** list, tcp_pcb* pcb) {
    pcb->next = std::exchange(*list, pcb);
    tcp_timer_needed();
}

void tcp_unlink(tcp_pcb** list, tcp_pcb* pcb) {
    while (*list && *list != pcb) list = &(*list)->next;
    if (*list) *list = std::exchange(pcb->next, nullptr);
}

tcp_pcb** tcp_list_of(const tcp_pcb* pcb) {
    switch (pcb->state) {
        case CLOSED: return &tcp_bound_pcbs;
        case LISTEN: return &tcp_listen_pcbs;
        case TIME_WAIT: return &tcp_tw_pcbs;
        default: return &tcp_active_pcbs;
    }
}

tcp_pcb* tcp_alloc(uint8_t prio) {
    tcp_pcb* pcb = take_block(prio);
    if (!pcb) return nullptr;
    pcb->prio = prio;
    pcb->ttl = kTcpTtl;
    pcb->snd_buf = kTcpSendBuffer;
    pcb->rcv_wnd = pcb->rcv_ann_wnd = kTcpWindow;
    pcb->mss = kTcpInitialMss;
    pcb->rto = pcb->rtt_var = kTcpInitialRtoTicks;
    pcb->rtime = kTcpTimerStopped;
    pcb->cwnd = 1;
    pcb->snd_wl2 = pcb->snd_nxt = pcb->snd_max = pcb->lastack = pcb->snd_buffered = tcp_next_iss();
    pcb->tmr = tcp_ticks;
    pcb->recv = tcp_recv_null;
    pcb->keep_idle = kTcpKeepIdleMs;
    return pcb;
}

void tcp_free(tcp_pcb* pcb) {
    tcp_drop_refused_data(pcb);
    drop_segments(pcb);
    PcbWatch::forget(pcb);
    if (tcp_input_pcb == pcb) tcp_input_pcb = nullptr;
    memp_free(pcb->state == LISTEN ? MEMP_TCP_PCB_LISTEN : MEMP_TCP_PCB, pcb);
}

void tcp_drop_refused_data(tcp_pcb* pcb) {
    if (pcb->refused_data) pbuf_free(std::exchange(pcb->refused_data, nullptr));
}

void tcp_pcb_purge(tcp_pcb* pcb) {
    if (tcp_list_of(pcb) != &tcp_active_pcbs) return;
    if (pcb->state == SYN_RCVD) leave_backlog(pcb);
    tcp_drop_refused_data(pcb);
    pcb->fin_waiting = false;
    drop_segments(pcb);
}

void tcp_pcb_remove(tcp_pcb** list, tcp_pcb* pcb) {
    tcp_unlink(list, pcb);
    tcp_pcb_purge(pcb);
    if (pcb->has(TF_ACK_DELAYED) && pcb->state != TIME_WAIT) {
        pcb->set(TF_ACK_DUE);
        tcp_output(pcb);
    }
    netstack_assert(!pcb->unsent, "unsent segments leaking");
    netstack_assert(!pcb->unacked, "unacked segments leaking");
    netstack_assert(!pcb->ooseq, "ooseq segments leaking");
    tcp_set_state(pcb, CLOSED);
    tcp_pcbs_sane();
}

void tcp_enter_time_wait(tcp_pcb* pcb) {
    drop_segments(pcb);
    tcp_unlink(&tcp_active_pcbs, pcb);
    tcp_set_state(pcb, TIME_WAIT);
    pcb->tmr = tcp_ticks;
    tcp_link(&tcp_tw_pcbs, pcb);
}

int tcp_pcbs_sane() {
    for (tcp_pcb** list : {&tcp_active_pcbs, &tcp_tw_pcbs}) {
        for (const tcp_pcb* pcb = *list; pcb; pcb = pcb->next) {
            netstack_assert(tcp_list_of(pcb) == list, "tcp_pcbs_sane: the state does not go with the list");
            netstack_assert(pcb->next != pcb, "tcp_pcbs_sane: a block follows itself");
        }
    }
    return 1;
}

uint32_t tcp_next_iss() {
    return latest_iss += tcp_ticks;
}

uint16_t tcp_next_free_port() {
    // There are far more ports than blocks, so this ends.
    do {
        latest_port = latest_port == kTcpLastLocalPort ? kTcpFirstLocalPort : static_cast<uint16_t>(latest_port + 1);
    } while (tcp_find([](const tcp_pcb& pcb) { return pcb.local_port == latest_port; }));
    return latest_port;
}

}  // namespace vadarovozu
