// Putting received data back in order.

#include <algorithm>
#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_arrival.h"

namespace vadarovozu {
namespace {

bool has_fin(const tcp_seg* seg) {
    return seg->tcphdr->has(kTcpFin);
}

bool has_peer_closed(const tcp_pcb* pcb) {
    return pcb->state == CLOSE_WAIT || pcb->state == CLOSING || pcb->state == LAST_ACK;
}

/// Hides the data before `start`. Emptied buffers stay on the chain, since the first one holds the header.
void trim_front(tcp_seg* seg, uint32_t start) {
    auto excess = static_cast<uint16_t>(start - seg->seqno());
    seg->len -= excess;
    seg->tcphdr->seqno = start;
    for (pbuf* p = seg->p; excess > 0; p = p->next) {
        const uint16_t hidden = std::min(excess, p->len);
        p->payload = pbuf_bytes(p) + hidden;
        p->len -= hidden;
        p->tot_len -= excess;
        excess -= hidden;
    }
}

/// Drops whatever lies at `end` or beyond, a FIN too.
void trim_back(tcp_seg* seg, uint32_t end) {
    const uint32_t kept = end - seg->seqno();
    if (seg->span() <= kept) return;
    seg->tcphdr->clear(kTcpFin);
    seg->len = static_cast<uint16_t>(kept);
    pbuf_realloc(seg->p, seg->len);
}

/// Does away with any overlap between a segment and the queued ones that start no earlier.
void absorb_followers(tcp_seg* seg, tcp_seg*& followers) {
    while (followers && (has_fin(seg) || !seq_after(followers->data_end(), seg->data_end()))) {
        const SegmentsPtr covered(tcp_segs_pop(followers));
        if (has_fin(covered.get()) && !has_fin(seg)) {
            // The stream ends where that FIN was, which is inside the window.
            trim_back(seg, covered->data_end());
            seg->tcphdr->set(kTcpFin);
        }
    }
    if (followers) trim_back(seg, followers->seqno());
}

void tcp_ooseq_insert(tcp_pcb* pcb, const tcp_seg* inseg) {
    tcp_seg* previous = nullptr;
    tcp_seg** link = &pcb->ooseq;
    while (*link && seq_before((*link)->seqno(), inseg->seqno())) {
        previous = *link;
        link = &previous->next;
    }
    if (previous && has_fin(previous)) return;
    if (*link && (*link)->seqno() == inseg->seqno() && (*link)->len >= inseg->len) return;

    tcp_seg* copy = tcp_seg_copy(inseg);
    if (!copy) return;
    if (previous) trim_back(previous, copy->seqno());
    absorb_followers(copy, *link);
    copy->next = std::exchange(*link, copy);
}

/// Moves the window past a segment that starts at `rcv_nxt`, and collects what it has for the user.
void consume(tcp_pcb* pcb, const tcp_seg* seg, TcpArrival& in) {
    netstack_assert(seg->span() <= pcb->rcv_wnd, "a segment was not trimmed to the window");
    pcb->rcv_nxt = seg->end();
    pcb->rcv_wnd -= static_cast<uint16_t>(seg->span());
    tcp_update_rcv_ann_wnd(pcb);
    in.got_fin = has_fin(seg);
    if (seg->len == 0) return;
    if (in.rx_data) {
        pbuf_chain(in.rx_data.get(), seg->p);
    } else {
        pbuf_ref(seg->p);
        in.rx_data.reset(seg->p);
    }
}

void receive_in_order(tcp_pcb* pcb, TcpArrival& in) {
    absorb_followers(&in.inseg, pcb->ooseq);
    consume(pcb, &in.inseg, in);
    while (pcb->ooseq && pcb->ooseq->seqno() == pcb->rcv_nxt) {
        const SegmentsPtr queued(tcp_segs_pop(pcb->ooseq));
        consume(pcb, queued.get(), in);
    }
    // Every second segment is acknowledged at once.
    const bool is_second = pcb->has(TF_ACK_DELAYED);
    pcb->clear(TF_ACK_DELAYED);
    pcb->set(is_second ? TF_ACK_DUE : TF_ACK_DELAYED);
}

}  // namespace

bool tcp_is_in_window(const tcp_pcb* pcb, const TcpArrival& in) {
    // A peer that has filled the window sends its ACKs from the right edge, and from one further if a FIN followed.
    // Were those answered, two ends in that position would answer each other without end.
    constexpr uint32_t kBeyondWindow = 2;
    return seq_among(in.seqno(), pcb->rcv_nxt, pcb->rcv_wnd + kBeyondWindow) ||
           seq_among(pcb->rcv_nxt, in.seqno(), in.tcplen());
}

void tcp_receive_data(tcp_pcb* pcb, TcpArrival& in) {
    if (in.tcplen() == 0) {
        if (!tcp_is_in_window(pcb, in)) pcb->set(TF_ACK_DUE);
        return;
    }
    if (seq_among(pcb->rcv_nxt, in.seqno(), in.tcplen()) && !in.has(kTcpSyn)) trim_front(&in.inseg, pcb->rcv_nxt);
    if (in.has(kTcpSyn) || has_peer_closed(pcb) || !seq_among(in.seqno(), pcb->rcv_nxt, pcb->rcv_wnd)) {
        pcb->set(TF_ACK_DUE);  // In case there is no memory for it right now.
        tcp_send_empty_ack(pcb);
        return;
    }
    trim_back(&in.inseg, pcb->rcv_nxt + pcb->rcv_wnd);
    if (in.seqno() == pcb->rcv_nxt) return receive_in_order(pcb, in);
    tcp_send_empty_ack(pcb);
    tcp_ooseq_insert(pcb, &in.inseg);
}

}  // namespace vadarovozu
