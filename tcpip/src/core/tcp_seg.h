#pragma once

// Segments on a connection's queues.

#include <cstdint>
#include <memory>

#include "tcpip/src/core/pbuf.h"
#include "tcpip/src/core/tcp_hdr.h"

namespace vadarovozu {

constexpr uint8_t SEG_OPT_MSS = 0x01;  ///< The header carries the MSS option.

struct tcp_seg {
    tcp_seg* next;
    pbuf* p;            ///< Starts at the data of a received segment, and at one of the headers of our own.
    uint16_t len;       ///< Of the data.
    uint16_t oversize;  ///< Spare bytes behind the data, until the segment is first sent.
    uint8_t flags;
    tcp_hdr* tcphdr;  ///< Inside the first buffer of `p`.

    uint32_t seqno() const { return tcphdr->seqno; }
    /// How many sequence numbers it takes up: SYN and FIN have one too.
    uint32_t span() const { return len + (tcphdr->has(kTcpSyn | kTcpFin) ? 1 : 0); }
    uint32_t data_end() const { return seqno() + len; }
    uint32_t end() const { return seqno() + span(); }
};

/// Null is ignored.
void tcp_seg_free(tcp_seg* seg);

void tcp_segs_free(tcp_seg* list);

/// A second descriptor that shares the buffers, or null when the pool is empty.
tcp_seg* tcp_seg_copy(const tcp_seg* seg);

/// Takes the first segment off a list that has one.
tcp_seg* tcp_segs_pop(tcp_seg*& list);

/// Null for an empty list.
tcp_seg* tcp_segs_last(tcp_seg* list);

void tcp_segs_append(tcp_seg*& list, tcp_seg* more);

/// Puts a segment before the first one that does not start earlier.
void tcp_segs_insert(tcp_seg*& list, tcp_seg* seg);

struct SegmentsDeleter {
    void operator()(tcp_seg* list) const { tcp_segs_free(list); }
};

/// Owns a list of segments that is on no queue yet.
using SegmentsPtr = std::unique_ptr<tcp_seg, SegmentsDeleter>;

}  // namespace vadarovozu
