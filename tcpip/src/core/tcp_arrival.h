#pragma once

// A received segment on its way through the state machine, and the steps of that way. Internal to TCP.

#include <cstdint>

#include "tcpip/src/core/tcp_packet.h"
#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

struct TcpArrival {
    PbufPtr packet;  ///< With all headers hidden.
    tcp_seg inseg;   ///< Describes `packet`, and shrinks as that is trimmed.
    TcpEndpoints ends;

    // What comes of it.
    PbufPtr rx_data;       ///< For the user, in order.
    bool got_fin = false;  ///< The peer's stream ends after `rx_data`.
    bool was_reset = false;
    bool is_finished = false;  ///< The last ACK of a passive close.

    const tcp_hdr& header() const { return *inseg.tcphdr; }
    bool has(uint8_t some_flags) const { return header().has(some_flags); }
    uint32_t seqno() const { return header().seqno; }
    uint32_t ackno() const { return header().ackno; }
    uint32_t tcplen() const { return inseg.span(); }
};

/// Answers a segment that belongs to nothing with a routed reset.
void tcp_reject(const TcpArrival& in);

void tcp_listen_segment(tcp_pcb_listen* listener, const TcpArrival& in);

void tcp_time_wait_segment(tcp_pcb* pcb, const TcpArrival& in);

/// For an active block. `ERR_ABRT` means that a callback has done away with it.
err_t tcp_state_machine(tcp_pcb* pcb, TcpArrival& in);

/// Takes in the acknowledgement and the window of a segment that has the ACK flag.
void tcp_receive_ack(tcp_pcb* pcb, const TcpArrival& in);

/// Frees the segments that end by `lastack`, and takes a SYN or FIN among them out of `acked`.
void tcp_release_acknowledged(tcp_pcb* pcb);

/// Takes in the data and the FIN, and sees to it that they are acknowledged.
void tcp_receive_data(tcp_pcb* pcb, TcpArrival& in);

/// Whether the segment lies where a peer that heeds our window can be.
bool tcp_is_in_window(const tcp_pcb* pcb, const TcpArrival& in);

}  // namespace vadarovozu
