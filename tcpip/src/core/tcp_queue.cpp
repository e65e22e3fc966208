#include "tcpip/src/core/tcp_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/tcp_lists.h"
#include "tcpip/src/core/tcp_out.h"
#include "tcpip/src/core/tcp_packet.h"

namespace vadarovozu {
namespace {

constexpr uint8_t kMssOption[kTcpMssOptionLength] = {kTcpOptionMss, kTcpMssOptionLength, kTcpMss >> 8, kTcpMss & 0xFF};

tcp_seg* take_descriptor() {
    if (auto* seg = memp_new<tcp_seg>(MEMP_TCP_SEG)) return seg;
    // Data that came out of order was never acknowledged, so it will come again. Ours has no such second chance.
    tcp_pcb* holder = tcp_find_on(tcp_active_pcbs, [](const tcp_pcb& pcb) { return pcb.ooseq != nullptr; });
    if (holder) tcp_segs_free(std::exchange(holder->ooseq, nullptr));
    return memp_new<tcp_seg>(MEMP_TCP_SEG);
}

/// Puts a header in front of `p`, which holds the options and the data. Null if `p` is, or on any failure.
SegmentsPtr tcp_make_segment(const tcp_pcb* pcb, PbufPtr p, uint8_t header_flags, uint32_t seqno, uint8_t options) {
    SegmentsPtr seg(p ? take_descriptor() : nullptr);
    if (!seg) return nullptr;
    const uint16_t options_len = (options & SEG_OPT_MSS) != 0 ? kTcpMssOptionLength : 0;
    seg->flags = options;
    seg->len = p->tot_len - options_len;
    seg->p = p.release();
    if (pbuf_header(seg->p, kTcpHeaderLength) != 0) return nullptr;
    seg->tcphdr = tcp_start_header(seg->p, tcp_endpoints(pcb), seqno, header_flags);
    seg->tcphdr->set_header_length(kTcpHeaderLength + options_len);
    return seg;
}

/// The last unsent segment, if it holds data and none of that has left yet.
tcp_seg* growable_segment(const tcp_pcb* pcb) {
    tcp_seg* last = tcp_segs_last(pcb->unsent);
    if (!last) return nullptr;
    netstack_assert(last->oversize == pcb->unsent_oversize, "the block and its last segment disagree on spare room");
    const bool is_fresh = !seq_before(last->seqno(), pcb->snd_nxt);
    return is_fresh && !last->tcphdr->has(kTcpSyn | kTcpFin | kTcpRst) ? last : nullptr;
}

void account_for_control(tcp_pcb* pcb, uint8_t header_flags) {
    ++pcb->snd_buffered;
    if (pcb->snd_buf > 0) --pcb->snd_buf;  // A FIN may ride on data that fills the buffer.
    if ((header_flags & kTcpFin) != 0) pcb->set(TF_FIN_QUEUED);
}

/// One write. The data goes into the spare room of the last segment, then into a further buffer of that segment,
/// then into new segments. All memory is taken first, so that a failure changes nothing.
class PendingWrite {
public:
    PendingWrite(tcp_pcb* pcb, const uint8_t* data, uint16_t len, uint8_t flags)
        : m_pcb(pcb), m_data(data), m_len(len), m_flags(flags), m_grown(growable_segment(pcb)) {}

    bool prepare() {
        if (m_grown && !prepare_growth()) return false;
        while (m_placed < m_len) {
            if (!prepare_segment()) return false;
        }
        return true;
    }

    void commit() {
        if (m_grown) commit_growth();
        if (m_segments) {
            // A last segment that may not grow, since the peer has taken a probe of it, gives up its room too.
            if (m_pcb->unsent) tcp_seal_segment(m_pcb, tcp_segs_last(m_pcb->unsent));
            tcp_segs_append(m_pcb->unsent, m_segments.release());
        }
        tcp_seg* last = tcp_segs_last(m_pcb->unsent);
        last->oversize = m_pcb->unsent_oversize = m_spare;
        if ((m_flags & TCP_WRITE_FLAG_MORE) == 0) last->tcphdr->set(kTcpPsh);
        m_pcb->snd_buffered += m_len;
        m_pcb->snd_buf -= m_len;
        m_pcb->snd_queuelen += m_buffers;
    }

private:
    bool copies() const { return (m_flags & TCP_WRITE_FLAG_COPY) != 0; }
    uint16_t unplaced() const { return m_len - m_placed; }

    bool expects_more_data() const {
        if ((m_flags & TCP_WRITE_FLAG_MORE) != 0) return true;
        return !m_pcb->has(TF_NAGLE_OFF) && (m_segments || m_pcb->unsent || m_pcb->unacked);
    }

    /// A copy of the next `len` bytes, in a buffer that may have room for up to `capacity`.
    PbufPtr tcp_alloc_segment_buffer(pbuf_layer layer, uint16_t len, uint16_t capacity) {
        const size_t roomy = std::min<size_t>(capacity, mem_align_size(len + kTcpOversize));
        PbufPtr p(pbuf_alloc(layer, expects_more_data() ? static_cast<uint16_t>(roomy) : len, PBUF_RAM));
        if (!p) return nullptr;
        netstack_assert(!p->next, "need unchained pbuf");
        m_spare = p->len - len;
        p->len = p->tot_len = len;
        std::memcpy(p->payload, m_data + m_placed, len);
        return p;
    }

    /// The next `len` bytes where they lie, behind a buffer for the headers if the layer calls for any.
    PbufPtr borrow(pbuf_layer layer, uint16_t len) {
        PbufPtr borrowed(pbuf_alloc(layer, len, PBUF_ROM));
        if (!borrowed) return nullptr;
        borrowed->payload = const_cast<uint8_t*>(m_data + m_placed);
        m_spare = 0;
        if (layer == PBUF_RAW) return borrowed;
        PbufPtr headers(pbuf_alloc(layer, 0, PBUF_RAM));
        if (headers) pbuf_cat(headers.get(), borrowed.release());
        return headers;
    }

    /// Buffers with up to `capacity` of the bytes that are left.
    PbufPtr place(pbuf_layer layer, uint16_t capacity) {
        const uint16_t len = std::min(unplaced(), capacity);
        PbufPtr p = copies() ? tcp_alloc_segment_buffer(layer, len, capacity) : borrow(layer, len);
        m_placed += len;
        m_buffers += pbuf_clen(p.get());
        if (m_pcb->snd_queuelen + m_buffers > kTcpSendQueueLength) return nullptr;
        return p;
    }

    bool prepare_growth() {
        // Data written before the handshake was cut for another MSS than the peer may have named since.
        const auto room = static_cast<uint16_t>(std::max(m_pcb->mss - m_grown->len, 0));
        m_placed = m_filled = std::min({m_len, m_grown->oversize, room});
        m_spare = m_grown->oversize - m_filled;
        if (unplaced() == 0 || m_filled == room) return true;
        m_extension = place(PBUF_RAW, room - m_filled);
        return m_extension != nullptr;
    }

    bool prepare_segment() {
        const uint32_t seqno = m_pcb->snd_buffered + m_placed;
        SegmentsPtr seg = tcp_make_segment(m_pcb, place(PBUF_TRANSPORT, m_pcb->mss), 0, seqno, 0);
        if (!seg) return false;
        if (m_segments) {
            tcp_segs_last(m_segments.get())->next = seg.release();
        } else {
            m_segments = std::move(seg);
        }
        return true;
    }

    void commit_growth() {
        pbuf* p = m_grown->p;
        for (; p->next; p = p->next) p->tot_len += m_filled;
        std::memcpy(pbuf_bytes(p) + p->len, m_data, m_filled);
        p->tot_len = p->len += m_filled;
        m_grown->len += m_filled;
        m_grown->oversize = 0;
        if (!m_extension) return;
        m_grown->len += m_extension->tot_len;
        pbuf_cat(m_grown->p, m_extension.release());
    }

    tcp_pcb* const m_pcb;
    const uint8_t* const m_data;
    const uint16_t m_len;
    const uint8_t m_flags;
    tcp_seg* const m_grown;  ///< The queued segment that takes the first bytes, if any does.

    uint16_t m_filled = 0;  ///< Bytes for the spare room of `m_grown`.
    PbufPtr m_extension;    ///< A further buffer for `m_grown`.
    SegmentsPtr m_segments;

    uint16_t m_placed = 0;   ///< Bytes that have their place.
    uint16_t m_buffers = 0;  ///< New packet buffers.
    uint16_t m_spare = 0;    ///< Room behind the last byte placed.
};

}  // namespace

bool tcp_queue_data(tcp_pcb* pcb, const uint8_t* data, uint16_t len, uint8_t write_flags) {
    PendingWrite write(pcb, data, len, write_flags);
    if (!write.prepare()) return false;
    write.commit();
    return true;
}

uint16_t tcp_queue_piece(const tcp_pcb* pcb) {
    if (pcb->snd_queuelen >= kTcpSendQueueLength) return 0;
    // The rest of the last segment's MSS takes its spare room and at most one further buffer; else a new segment.
    const tcp_seg* last = growable_segment(pcb);
    const int rest = last ? pcb->mss - last->len : 0;
    return static_cast<uint16_t>(std::min<int>(rest > 0 ? rest : pcb->mss, pcb->snd_buf));
}

bool tcp_queue_control(tcp_pcb* pcb, uint8_t header_flags) {
    const bool is_syn = (header_flags & kTcpSyn) != 0;
    PbufPtr p(pbuf_alloc(PBUF_TRANSPORT, is_syn ? kTcpMssOptionLength : 0, PBUF_RAM));
    if (p) pbuf_take(p.get(), kMssOption, p->len);
    SegmentsPtr seg = tcp_make_segment(pcb, std::move(p), header_flags, pcb->snd_buffered, is_syn ? SEG_OPT_MSS : 0);
    if (!seg) return false;

    if (pcb->unsent) tcp_seal_segment(pcb, tcp_segs_last(pcb->unsent));
    pcb->snd_queuelen += pbuf_clen(seg->p);
    tcp_segs_append(pcb->unsent, seg.release());
    account_for_control(pcb, header_flags);
    return true;
}

bool tcp_queue_fin_on_data(tcp_pcb* pcb) {
    tcp_seg* last = growable_segment(pcb);
    if (!last) return false;
    tcp_seal_segment(pcb, last);
    last->tcphdr->set(kTcpFin);
    account_for_control(pcb, kTcpFin);
    return true;
}

void tcp_seal_segment(tcp_pcb* pcb, tcp_seg* seg) {
    // Only the last unsent segment ever has any.
    if (seg->oversize > 0) seg->oversize = pcb->unsent_oversize = 0;
}

}  // namespace vadarovozu
