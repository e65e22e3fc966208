#pragma once

// TCP's traces. They print only as `debug_flags` allows.

#include <array>
#include <cstdint>

#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

extern const std::array<const char*, TIME_WAIT + 1> tcp_state_str;

const char* tcp_debug_state_str(tcp_state state);

void tcp_debug_print(const tcp_hdr* header);
void tcp_debug_print_flags(uint8_t header_flags);
void tcp_debug_print_state(tcp_state state);
void tcp_debug_print_pcbs();

/// Changes a block's state, and traces that.
void tcp_set_state(tcp_pcb* pcb, tcp_state state);

}  // namespace vadarovozu
