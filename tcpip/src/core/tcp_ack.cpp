// What an ACK tells the sender: the peer's window, the data that has arrived, congestion (RFC 5681) and the round trip.

#include <algorithm>
#include <cstdlib>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_arrival.h"

namespace vadarovozu {
namespace {

constexpr uint8_t kDuplicatesForLoss = 3;

uint32_t peer_right_edge(const tcp_pcb* pcb) {
    return pcb->snd_wl2 + pcb->snd_wnd;
}

bool has_newer_window(const tcp_pcb* pcb, const TcpArrival& in) {
    return seq_before(pcb->snd_wl1, in.seqno()) ||
           (pcb->snd_wl1 == in.seqno() && seq_before(pcb->snd_wl2, in.ackno())) ||
           (pcb->snd_wl2 == in.ackno() && in.header().window > pcb->snd_wnd);
}

void take_window(tcp_pcb* pcb, const TcpArrival& in) {
    // A peer that answers our probes is alive, and the wait for its window is no fault of the connection.
    if (pcb->persist_backoff > 0) pcb->tmr = tcp_ticks;
    if (!has_newer_window(pcb, in)) return;
    const uint32_t old_edge = peer_right_edge(pcb);
    pcb->snd_wnd = in.header().window;
    pcb->snd_wl1 = in.seqno();
    pcb->snd_wl2 = in.ackno();
    // The same small window over and over must not keep putting off the probe that would use it.
    if (pcb->snd_wnd > 0 && seq_after(peer_right_edge(pcb), old_edge)) pcb->persist_backoff = 0;
}

void grow_cwnd(tcp_pcb* pcb, int bytes) {
    if (pcb->cwnd + bytes <= UINT16_MAX) pcb->cwnd = static_cast<uint16_t>(pcb->cwnd + bytes);
}

void count_duplicate(tcp_pcb* pcb) {
    if (pcb->dupacks < UINT8_MAX) ++pcb->dupacks;
    if (pcb->dupacks == kDuplicatesForLoss) tcp_rexmit_fast(pcb);
    if (pcb->dupacks > kDuplicatesForLoss) grow_cwnd(pcb, pcb->mss);
}

void open_congestion_window(tcp_pcb* pcb) {
    if (pcb->has(TF_FAST_RECOVERY)) pcb->cwnd = pcb->ssthresh;
    pcb->clear(TF_FAST_RECOVERY);
    grow_cwnd(pcb, pcb->cwnd < pcb->ssthresh ? pcb->mss : pcb->mss * pcb->mss / pcb->cwnd);
}

int16_t saturated(int ticks) {
    return static_cast<int16_t>(std::min<int>(ticks, INT16_MAX));
}

void take_new_ack(tcp_pcb* pcb, uint32_t ackno) {
    pcb->acked = static_cast<uint16_t>(ackno - pcb->lastack);
    pcb->snd_buf = static_cast<uint16_t>(std::min<int>(pcb->snd_buf + pcb->acked, kTcpSendBuffer));
    pcb->lastack = ackno;
    pcb->snd_nxt = seq_later_of(pcb->snd_nxt, ackno);  // The peer may have kept a probe.
    pcb->retransmits = pcb->dupacks = pcb->poll_ticks = 0;
    pcb->rto = saturated(pcb->estimated_rto());
    pcb->tmr = tcp_ticks;
    open_congestion_window(pcb);
    tcp_release_acknowledged(pcb);
    pcb->rtime = pcb->unacked ? 0 : kTcpTimerStopped;
}

/// Jacobson's estimator, with gains of 1/8 for the mean and 1/4 for the deviation.
void measure_round_trip(tcp_pcb* pcb) {
    const auto sample = static_cast<int>(std::min<uint32_t>(tcp_ticks - pcb->rttest, INT16_MAX));
    const int error = sample - pcb->rtt_avg / 8;
    pcb->rtt_avg = saturated(pcb->rtt_avg + error);
    pcb->rtt_var = saturated(pcb->rtt_var + std::abs(error) - pcb->rtt_var / 4);
    pcb->rto = saturated(pcb->estimated_rto());
    pcb->rttest = 0;
    netstack_trace(kTrace, "tcp: port %u measured %d ticks, its timeout is %d", pcb->local_port, sample, pcb->rto);
}

void release_from(tcp_seg*& queue, tcp_pcb* pcb) {
    while (queue && !seq_after(queue->end(), pcb->lastack)) {
        const SegmentsPtr seg(tcp_segs_pop(queue));
        if (seg->tcphdr->has(kTcpSyn | kTcpFin) && pcb->acked > 0) --pcb->acked;
        const uint8_t buffers = pbuf_clen(seg->p);
        netstack_assert(buffers <= pcb->snd_queuelen, "snd_queuelen misses some buffers");
        pcb->snd_queuelen -= buffers;
    }
}

}  // namespace

void tcp_release_acknowledged(tcp_pcb* pcb) {
    release_from(pcb->unacked, pcb);
    release_from(pcb->unsent, pcb);  // Those that were waiting to be sent again.
}

void tcp_receive_ack(tcp_pcb* pcb, const TcpArrival& in) {
    const uint32_t ackno = in.ackno();
    const bool is_new = seq_among(ackno, pcb->lastack + 1, pcb->snd_max - pcb->lastack);
    if (!is_new && seq_after(ackno, pcb->lastack)) {
        netstack_trace(kTraceWarning, "tcp: port %u got an ACK for data that it never sent", pcb->local_port);
        return;
    }
    const uint32_t old_edge = peer_right_edge(pcb);
    if (tcp_is_in_window(pcb, in)) take_window(pcb, in);

    if (is_new) {
        take_new_ack(pcb, ackno);
    } else if (ackno == pcb->lastack && in.tcplen() == 0 && peer_right_edge(pcb) == old_edge && pcb->rtime >= 0) {
        count_duplicate(pcb);
    } else {
        pcb->dupacks = 0;
    }
    if (pcb->rttest != 0 && seq_before(pcb->rtseq, ackno)) measure_round_trip(pcb);
}

}  // namespace vadarovozu
