#pragma once

// TCP's receiving side.

#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

/// Consumes the packet that `ip_input` is delivering. Not to be reached again from a callback.
void tcp_input(pbuf* p, netif* inp);

/// Offers the user what it has not taken yet: the data and then, if that is gone, the end of the stream.
/// False if the user aborted the block.
bool tcp_deliver(tcp_pcb* pcb);

}  // namespace vadarovozu
