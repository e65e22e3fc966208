/*
 * Turns states, headers and blocks into trace lines, and holds the one function here that changes
 * anything, `tcp_set_state`. That function sets the state but moves no block between lists, which
 * is left to its callers.
 */
#include "tcpip/src/core/tcp_debug.h"

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/tcp_lists.h"

namespace vadarovozu {

// Indexed by `tcp_state`, so the names must stand in the order of its values, with TIME_WAIT last.
const std::array<const char*, TIME_WAIT + 1> tcp_state_str{"CLOSED",      "LISTEN",     "SYN_SENT",   "SYN_RCVD",
                                                           "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "CLOSE_WAIT",
                                                           "CLOSING",     "LAST_ACK",   "TIME_WAIT"};

const char* tcp_debug_state_str(tcp_state state) {
    // A value beyond the table gives "?" instead of a read past its end.
    return state < tcp_state_str.size() ? tcp_state_str[state] : "?";
}

void tcp_debug_print(const tcp_hdr* header) {
    // Spares the work of decoding the header for each segment when nothing would be printed.
    if (!netstack_tracing(kTrace)) return;
    netstack_trace(kTrace, "tcp: port %u to %u, seq %u, ack %u, window %u, %u header bytes", uint16_t{header->src},
                   uint16_t{header->dest}, uint32_t{header->seqno}, uint32_t{header->ackno}, uint16_t{header->window},
                   header->header_length());
    tcp_debug_print_flags(header->flags);
}

void tcp_debug_print_flags(uint8_t header_flags) {
    // A flag that is not set adds an empty string, so SYN and ACK together print as "flags SYN
    // ACK".
    const auto named = [&](uint8_t flag, const char* name) { return (header_flags & flag) != 0 ? name : ""; };
    netstack_trace(kTrace, "tcp: flags%s%s%s%s%s%s", named(kTcpFin, " FIN"), named(kTcpSyn, " SYN"),
                   named(kTcpRst, " RST"), named(kTcpPsh, " PSH"), named(kTcpAck, " ACK"), named(kTcpUrg, " URG"));
}

void tcp_debug_print_state(tcp_state state) {
    netstack_trace(kTrace, "tcp: state %s", tcp_debug_state_str(state));
}

void tcp_debug_print_pcbs() {
    for (tcp_pcb** list : tcp_pcb_lists) {
        for (const tcp_pcb* pcb = *list; pcb; pcb = pcb->next) {
            netstack_trace(kTrace, "tcp: %s:%u with %s:%u is %s, snd_nxt %u, rcv_nxt %u",
                           DottedAddress(pcb->local_ip).text, pcb->local_port, DottedAddress(pcb->remote_ip).text,
                           pcb->remote_port, tcp_debug_state_str(pcb->state), pcb->snd_nxt, pcb->rcv_nxt);
        }
    }
}

void tcp_set_state(tcp_pcb* pcb, tcp_state state) {
    // Traced before the assignment, while the block still holds the old state.
    netstack_trace(kTraceState, "tcp: port %u goes from %s to %s", pcb->local_port, tcp_debug_state_str(pcb->state),
                   tcp_debug_state_str(state));
    pcb->state = state;
}

}  // namespace vadarovozu
