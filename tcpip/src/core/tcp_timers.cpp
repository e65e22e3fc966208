#include "tcpip/src/core/tcp_timers.h"

#include <algorithm>
#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_in.h"
#include "tcpip/src/core/tcp_packet.h"

namespace vadarovozu {

const std::array<uint8_t, kTcpMaxRetransmits + 1> tcp_backoff{1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7};
const std::array<uint8_t, 7> tcp_persist_backoff{3, 6, 12, 24, 48, 96, 120};

namespace {

uint8_t tmr_calls = 0;

void fast_tick(tcp_pcb* pcb) {
    if (!tcp_deliver(pcb) || !pcb->has(TF_ACK_DELAYED) || pcb->state == TIME_WAIT) return;
    pcb->set(TF_ACK_DUE);
    tcp_output(pcb);
    pcb->clear(TF_ACK_DELAYED | TF_ACK_DUE);
}

bool has_used_up_retransmissions(const tcp_pcb* pcb) {
    return pcb->retransmits >= (pcb->state == SYN_SENT ? kTcpMaxSynRetransmits : kTcpMaxRetransmits);
}

void run_retransmission_timer(tcp_pcb* pcb) {
    if (++pcb->rtime < pcb->rto) return;
    if (pcb->state != SYN_SENT) {
        const int backed_off = pcb->estimated_rto() << tcp_backoff[pcb->retransmits];
        pcb->rto = static_cast<int16_t>(std::min<int>(backed_off, INT16_MAX));
    }
    pcb->rtime = 0;
    tcp_lower_ssthresh(pcb);
    pcb->cwnd = pcb->mss;
    tcp_rexmit_rto(pcb);
}

void run_persist_timer(tcp_pcb* pcb) {
    if (++pcb->persist_cnt < tcp_persist_backoff[pcb->persist_backoff - 1]) return;
    pcb->persist_cnt = 0;
    if (pcb->persist_backoff < tcp_persist_backoff.size()) ++pcb->persist_backoff;
    tcp_zero_window_probe(pcb);
}

/// Data in flight draws a window from the peer as well as any probe, so one of the two timers is enough.
void run_send_timers(tcp_pcb* pcb) {
    if (pcb->unacked) return run_retransmission_timer(pcb);
    pcb->rtime = kTcpTimerStopped;
    if (pcb->persist_backoff > 0) run_persist_timer(pcb);
}

bool has_waited_too_long(const tcp_pcb* pcb) {
    switch (pcb->state) {
        case SYN_RCVD: return tcp_idle_ticks(pcb) > kTcpSynRcvdTicks;
        // A user that has shut only its sending side is still reading, and the peer may take its time.
        case FIN_WAIT_2: return pcb->has(TF_RXCLOSED) && tcp_idle_ticks(pcb) > kTcpFinWait2Ticks;
        // A few losses in a row back the timer off beyond this wait, so data in flight gets all its retransmissions.
        case LAST_ACK: return !(pcb->unacked && pcb->unacked->len > 0) && tcp_idle_ticks(pcb) > kTcpLastAckTicks;
        default: return false;
    }
}

/// Whether the time has come for the keepalive probe with that number, counted from 0.
bool is_keepalive_due(const tcp_pcb* pcb, uint32_t probe) {
    if ((pcb->sock_options & SOF_KEEPALIVE) == 0 || (pcb->state != ESTABLISHED && pcb->state != CLOSE_WAIT)) {
        return false;
    }
    return tcp_idle_ticks(pcb) > (uint64_t{pcb->keep_idle} + probe * kTcpKeepIntervalMs) / kTcpSlowIntervalMs;
}

void time_out(tcp_pcb* pcb, bool reset) {
    netstack_trace(kTraceWarning, "tcp: port %u timed out in %s", pcb->local_port, tcp_debug_state_str(pcb->state));
    const PcbPtr owner(pcb);
    tcp_pcb_purge(pcb);
    tcp_unlink(&tcp_active_pcbs, pcb);
    if (pcb->err) pcb->err(pcb->arg, ERR_ABRT);
    if (reset) tcp_send_reset(tcp_reset_of(pcb));
}

void run_poll_timer(tcp_pcb* pcb) {
    if (++pcb->poll_ticks < pcb->poll_interval) return;
    pcb->poll_ticks = 0;
    const PcbWatch watch(pcb);
    if ((!pcb->poll || pcb->poll(pcb->arg, pcb) == ERR_OK) && watch.pcb) tcp_output(pcb);
}

void slow_tick(tcp_pcb* pcb) {
    const bool gives_up = has_used_up_retransmissions(pcb);
    if (!gives_up) run_send_timers(pcb);

    const bool is_peer_dead = is_keepalive_due(pcb, kTcpKeepProbes);
    if (!is_peer_dead && is_keepalive_due(pcb, pcb->keep_cnt_sent)) {
        ++pcb->keep_cnt_sent;
        tcp_keepalive(pcb);
    }
    if (tcp_idle_ticks(pcb) >= kTcpOutOfOrderLifetimeRtos * pcb->rto) tcp_segs_free(std::exchange(pcb->ooseq, nullptr));

    if (gives_up || is_peer_dead || has_waited_too_long(pcb)) return time_out(pcb, is_peer_dead);
    run_poll_timer(pcb);
}

void expire_time_wait(tcp_pcb* pcb) {
    if (tcp_idle_ticks(pcb) > kTcpTimeWaitTicks && !pcb->has_undelivered_input()) tcp_abandon(pcb, false);
}

}  // namespace

void tcp_tmr() {
    // Counted first, so that a callback that throws cannot put the two timers out of step.
    const bool is_slow_tick = ++tmr_calls % 2 == 1;
    tcp_fasttmr();
    if (is_slow_tick) tcp_slowtmr();
}

void tcp_fasttmr() {
    tcp_for_each(&tcp_tw_pcbs, tcp_deliver);
    tcp_for_each(&tcp_active_pcbs, fast_tick);
}

void tcp_slowtmr() {
    ++tcp_ticks;
    tcp_pcbs_sane();
    tcp_for_each(&tcp_active_pcbs, slow_tick);
    tcp_for_each(&tcp_tw_pcbs, expire_time_wait);
}

}  // namespace vadarovozu
