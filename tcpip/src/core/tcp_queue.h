#pragma once

// Making segments, and putting them on the unsent queue. Internal to TCP.

#include <cstdint>

#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

// Each of these answers false, and leaves the block as it was, when memory or the queue's length does not suffice.

bool tcp_queue_data(tcp_pcb* pcb, const uint8_t* data, uint16_t len, uint8_t write_flags);

/// What one copying write can put into the next packet buffer that it queues (see `tcp_write_piece`).
uint16_t tcp_queue_piece(const tcp_pcb* pcb);

/// A segment of its own for a SYN or a FIN.
bool tcp_queue_control(tcp_pcb* pcb, uint8_t header_flags);

/// Sets FIN on the last data. Also false if there is none that has never been sent.
bool tcp_queue_fin_on_data(tcp_pcb* pcb);

/// Gives up the spare room of a segment that must not grow any more.
void tcp_seal_segment(tcp_pcb* pcb, tcp_seg* seg);

}  // namespace vadarovozu
