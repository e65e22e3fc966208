#pragma once

// TCP's sending side. Trouble on the way to the wire is never reported: the timers send again what was lost.

#include <cstdint>

#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

/// Without this flag the data is sent from where it lies, and has to stay there until it is acknowledged.
constexpr uint8_t TCP_WRITE_FLAG_COPY = 0x01;
/// More data will follow soon: leave room for it, and set no PSH.
constexpr uint8_t TCP_WRITE_FLAG_MORE = 0x02;

/// Queues all of the data or none of it, and sends nothing. `ERR_CONN` unless the block is connecting or may still
/// send; `ERR_MEM` if the data exceeds `snd_buf`, the queue is too long, or memory has run out.
err_t tcp_write(tcp_pcb* pcb, const void* data, uint16_t len, uint8_t flags);

/// How many bytes a copying write may queue now in one more packet buffer, as far as the free send buffer and the
/// queue's length allow: the rest of the last unsent segment's MSS, or a new segment's. 0 when the write would be
/// refused for either. A caller that cuts its data into such pieces gets all of it through, whatever the MSS, where a
/// single write may need more buffers than the queue holds.
uint16_t tcp_write_piece(const tcp_pcb* pcb);

/// Queues a segment without data whose header flags include SYN or FIN. `ERR_MEM` as for a write of one byte.
err_t tcp_enqueue_flags(tcp_pcb* pcb, uint8_t flags);

/// Queues the FIN, on the last data if that has never been sent.
err_t tcp_send_fin(tcp_pcb* pcb);

/// Sends what the windows and Nagle's algorithm allow, and an ACK that is due. Does nothing for `tcp_input_pcb`,
/// whose output follows when its segment has been dealt with.
err_t tcp_output(tcp_pcb* pcb);

/// `ERR_BUF` when there is no memory for it.
err_t tcp_send_empty_ack(tcp_pcb* pcb);

/// Sends RST|ACK through the routed interface.
void tcp_rst(uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip, const ip_addr_t* remote_ip, uint16_t local_port,
             uint16_t remote_port);

void tcp_rst_netif(netif* interface, uint32_t seqno, uint32_t ackno, const ip_addr_t* local_ip,
                   const ip_addr_t* remote_ip, uint16_t local_port, uint16_t remote_port);

/// Starts again from the first unacknowledged segment.
void tcp_rexmit_rto(tcp_pcb* pcb);

/// Queues the first unacknowledged segment for the next `tcp_output`.
void tcp_rexmit(tcp_pcb* pcb);

/// `tcp_rexmit` and the start of fast recovery, unless that is under way.
void tcp_rexmit_fast(tcp_pcb* pcb);

void tcp_keepalive(tcp_pcb* pcb);

/// Sends as much of the oldest unacknowledged data as the peer has room for, and one byte if it has none.
void tcp_zero_window_probe(tcp_pcb* pcb);

/// The slow-start threshold of an active open.
inline uint16_t tcp_initial_ssthresh(const tcp_pcb* pcb) {
    return static_cast<uint16_t>(10 * pcb->mss);
}

/// Halves the slow-start threshold after a loss.
void tcp_lower_ssthresh(tcp_pcb* pcb);

}  // namespace vadarovozu
