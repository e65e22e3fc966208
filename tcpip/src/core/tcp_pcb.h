#pragma once

// The control block: all that the stack knows of one connection.

#include <cstdint>

#include "tcpip/src/core/err.h"
#include "tcpip/src/core/netif.h"
#include "tcpip/src/core/tcp_seg.h"

namespace vadarovozu {

struct tcp_pcb;

enum tcp_state : uint32_t {
    CLOSED,
    LISTEN,
    SYN_SENT,
    SYN_RCVD,
    ESTABLISHED,
    FIN_WAIT_1,
    FIN_WAIT_2,
    CLOSE_WAIT,
    CLOSING,
    LAST_ACK,
    TIME_WAIT
};

// Callbacks run inside the call that caused them. They may write to, close or abort any block, but must not feed
// the stack a frame or a tick. One that aborts the block it was given answers `ERR_ABRT`, and only such a one.
// They may throw: the exception passes up to the stack's caller, nothing leaks, and the connection can go on.

/// A listener's peer has completed the handshake. Any answer but `ERR_OK` resets the new connection.
using tcp_accept_fn = err_t (*)(void* arg, tcp_pcb* new_pcb, err_t err);
/// The peer has answered `tcp_connect`.
using tcp_connected_fn = err_t (*)(void* arg, tcp_pcb* pcb, err_t err);
/// Data in order or, without `p`, the end of the peer's stream. The callee owns `p`, even if it aborts or throws,
/// and calls `tcp_recved` as it uses the bytes up. Any other error hands `p` back, to be offered again later.
using tcp_recv_fn = err_t (*)(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
/// The peer has acknowledged `len` more bytes.
using tcp_sent_fn = err_t (*)(void* arg, tcp_pcb* pcb, uint16_t len);
/// Comes every `poll_interval` slow ticks. Only `ERR_OK` lets waiting data go out on that tick.
using tcp_poll_fn = err_t (*)(void* arg, tcp_pcb* pcb);
/// The block is gone, and on no list any more: `ERR_RST` by the peer's doing, else `ERR_ABRT`.
using tcp_err_fn = void (*)(void* arg, err_t err);

// The bits of `sock_options`.
constexpr uint8_t SOF_LISTENING = 0x02;
constexpr uint8_t SOF_REUSEADDR = 0x04;
constexpr uint8_t SOF_KEEPALIVE = 0x08;
constexpr uint8_t SOF_LINGER = 0x80;  ///< Has no effect.

// The bits of `flags`.
constexpr uint8_t TF_ACK_DELAYED = 0x01;  ///< An ACK is owed by the next fast tick.
constexpr uint8_t TF_ACK_DUE = 0x02;      ///< An ACK is owed by the next `tcp_output`.
constexpr uint8_t TF_FAST_RECOVERY = 0x04;
constexpr uint8_t TF_RXCLOSED = 0x10;  ///< The user takes no more data.
constexpr uint8_t TF_FIN_QUEUED = 0x20;
constexpr uint8_t TF_NAGLE_OFF = 0x40;
constexpr uint8_t TF_WRITE_FAILED = 0x80;  ///< For lack of memory, so holding data back would not gather more.

/// Ports, sequence numbers and windows are in host order; times are in slow ticks.
// The fields are grouped by what they are for, not packed: the padding costs little over all the blocks there are.
struct tcp_pcb {  // NOLINT(clang-analyzer-optin.performance.Padding)
    // All that matters of a listener.
    ip_addr_t local_ip;
    ip_addr_t remote_ip;
    uint8_t sock_options;
    uint8_t tos;
    uint8_t ttl;
    tcp_pcb* next;
    tcp_state state;
    uint8_t prio;
    void* arg;
    tcp_accept_fn accept;
    uint16_t local_port;
    vadarovozu::netif* netif;  ///< Everything of this block leaves through it. Null: the routed interface.

    uint16_t remote_port;
    uint8_t flags;

    // Receiving.
    uint32_t rcv_nxt;
    uint16_t rcv_wnd;         ///< The room that there is.
    uint16_t rcv_ann_wnd;     ///< The room that we admit to.
    uint32_t rcv_right_edge;  ///< Of the window last announced.

    uint32_t tmr;  ///< `tcp_ticks` at the last activity.
    uint8_t poll_ticks;
    uint8_t poll_interval;

    // Retransmission.
    int16_t rtime;  ///< Since the timer started; `kTcpTimerStopped` if it has not.
    uint16_t mss;
    uint32_t rttest;  ///< `tcp_ticks` when the segment at `rtseq` left; 0 if none is being timed.
    uint32_t rtseq;
    int16_t rtt_avg;  ///< Times 8.
    int16_t rtt_var;  ///< Times 4.
    int16_t rto;
    uint8_t retransmits;
    uint32_t lastack;
    uint8_t dupacks;

    // Sending.
    uint16_t cwnd;
    uint16_t ssthresh;
    uint32_t snd_nxt;
    uint32_t snd_max;  ///< Beyond `snd_nxt` by the bytes of a window probe, which the peer may or may not have kept.
    uint16_t snd_wnd;  ///< Counts from `snd_wl2`.
    uint32_t snd_wl1;  ///< The sequence number of the segment that brought `snd_wnd`,
    uint32_t snd_wl2;  ///< and its acknowledgement number.
    uint32_t snd_buffered;     ///< The sequence number of the next byte to be queued.
    uint16_t acked;            ///< Data bytes acknowledged by the latest segment.
    uint16_t snd_buf;          ///< Bytes that `tcp_write` may still queue.
    uint16_t snd_queuelen;     ///< Packet buffers on `unsent` and `unacked`.
    uint16_t unsent_oversize;  ///< The `oversize` of the last unsent segment.

    // Each queue is in the order of the sequence numbers.
    tcp_seg* unsent;
    tcp_seg* unacked;
    tcp_seg* ooseq;  ///< Received ahead of a gap. They lie inside the window and never overlap.

    pbuf* refused_data;  ///< Received, but not yet taken by the user.
    bool fin_waiting;    ///< The peer's FIN has come, and the user hears of it once it has taken all data.

    tcp_sent_fn sent;
    tcp_recv_fn recv;
    tcp_connected_fn connected;
    tcp_poll_fn poll;
    tcp_err_fn err;

    uint32_t keep_idle;  ///< In milliseconds.
    uint32_t persist_cnt;
    uint8_t persist_backoff;  ///< 0 outside the persist state, else 1 plus an index into `tcp_persist_backoff`.
    uint8_t keep_cnt_sent;

    /// Whether any of these flags is set.
    bool has(uint8_t some_flags) const { return (flags & some_flags) != 0; }
    void set(uint8_t some_flags) { flags |= some_flags; }
    void clear(uint8_t some_flags) { flags &= static_cast<uint8_t>(~some_flags); }

    bool has_undelivered_input() const { return refused_data != nullptr || fin_waiting; }
    /// The retransmission timeout that the measured round trips call for.
    int estimated_rto() const { return rtt_avg / 8 + rtt_var; }
};

/// Users hold a listener by a `tcp_pcb*` like any other block, so it is one: no field is out of its bounds.
struct tcp_pcb_listen : tcp_pcb {
    uint8_t backlog;
    uint8_t pending_accepts;  ///< Half-open connections made from it.
};

constexpr int16_t kTcpTimerStopped = -1;

}  // namespace vadarovozu
