#pragma once

// TCP as its users see it; this header brings in all that they need.
//
// Two things are unusual. A block can be tied to one interface (`tcp_pcb::netif`). And a listener serves a single
// peer: the stack frees it as soon as it has answered a SYN, and tells the user nothing until that handshake is done.

#include <cstdint>

#include "tcpip/src/core/options.h"
#include "tcpip/src/core/tcp_debug.h"
#include "tcpip/src/core/tcp_lists.h"
#include "tcpip/src/core/tcp_out.h"
#include "tcpip/src/core/tcp_pcb.h"
#include "tcpip/src/core/tcp_timers.h"

namespace vadarovozu {

/// A CLOSED block of normal priority, for which another connection may be aborted; or null.
tcp_pcb* tcp_new();

// Null takes a callback away.
void tcp_arg(tcp_pcb* pcb, void* arg);
void tcp_accept(tcp_pcb* pcb, tcp_accept_fn on_accept);
void tcp_recv(tcp_pcb* pcb, tcp_recv_fn on_recv);
void tcp_sent(tcp_pcb* pcb, tcp_sent_fn on_sent);
void tcp_err(tcp_pcb* pcb, tcp_err_fn on_err);
void tcp_poll(tcp_pcb* pcb, tcp_poll_fn on_poll, uint8_t interval);

void tcp_setprio(tcp_pcb* pcb, uint8_t prio);

/// Gives a CLOSED block its local address (null or 0: any) and port (0: a free one). `ERR_USE` if they are taken.
err_t tcp_bind(tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port);

/// Trades a CLOSED block for a listener. Null if there is none, and then `pcb` is still the caller's.
/// The connection that it makes inherits its `arg`, `accept`, priority, options and interface.
tcp_pcb* tcp_listen_with_backlog(tcp_pcb* pcb, uint8_t backlog);

/// Sends the SYN of a CLOSED block. After an error the block is still CLOSED, and the caller's to close.
err_t tcp_connect(tcp_pcb* pcb, const ip_addr_t* ipaddr, uint16_t port, tcp_connected_fn connected);

/// Reopens the receive window by bytes that the user is done with.
void tcp_recved(tcp_pcb* pcb, uint16_t len);

/// Gives the block up. What was written is still delivered, unless received data was left unread or more arrives:
/// that resets the connection. The callbacks stay in force until the stack frees the block, which it does without
/// notice when all goes well. `ERR_MEM` means that the FIN could not be queued: try again later.
err_t tcp_close(tcp_pcb* pcb);

/// Ends either direction alone. `ERR_CONN` for a listener, `ERR_MEM` as for `tcp_close`.
err_t tcp_shutdown(tcp_pcb* pcb, bool receive_side, bool send_side);

/// Frees the block at once, calls `err` with `ERR_ABRT`, and resets the peer if asked to. A block in TIME_WAIT is
/// only freed. A listener is fatal: close it.
void tcp_abandon(tcp_pcb* pcb, bool reset);

/// `tcp_abandon` with the reset.
void tcp_abort(tcp_pcb* pcb);

/// The `recv` of a new block: throws data away, and closes when the peer does.
err_t tcp_recv_null(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);

/// Brings `rcv_ann_wnd` up to date, but never opens it by a trifle. Answers how far its right edge moves.
uint32_t tcp_update_rcv_ann_wnd(tcp_pcb* pcb);

/// `mss`, or less if the interface's MTU calls for that. A null interface sets no limit.
uint16_t tcp_eff_send_mss_netif(uint16_t mss, const netif* interface);

/// The same for the interface that `dest` is routed through.
uint16_t tcp_eff_send_mss(uint16_t mss, const ip_addr_t* dest);

/// An interface is about to change its address: aborts the connections at the old one, and moves its listeners.
void tcp_address_changing(ip_addr_t old_address, ip_addr_t new_address);

}  // namespace vadarovozu
