#pragma once

// The lists that the control blocks are on, and how a block comes to be and goes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/tcp_pcb.h"

namespace vadarovozu {

// A block is on one list at most. New blocks go to the front, and so does one that receives a segment.
extern tcp_pcb* tcp_listen_pcbs;
extern tcp_pcb* tcp_bound_pcbs;   ///< Still CLOSED.
extern tcp_pcb* tcp_active_pcbs;  ///< From SYN_SENT to LAST_ACK.
extern tcp_pcb* tcp_tw_pcbs;      ///< In TIME_WAIT.
extern const std::array<tcp_pcb**, 4> tcp_pcb_lists;

/// The block whose segment is being processed, or null.
extern tcp_pcb* tcp_input_pcb;

/// Slow ticks so far.
extern uint32_t tcp_ticks;

inline uint32_t tcp_idle_ticks(const tcp_pcb* pcb) {
    return tcp_ticks - pcb->tmr;
}

/// The first block of a list for which `matches(const tcp_pcb&)` holds, or null.
template <typename Predicate>
tcp_pcb* tcp_find_on(tcp_pcb* list, Predicate matches) {
    while (list && !matches(*list)) list = list->next;
    return list;
}

/// The same over all lists. By its `arg`, a user finds the blocks that it was never told of or has closed.
template <typename Predicate>
tcp_pcb* tcp_find(Predicate matches) {
    for (tcp_pcb** list : tcp_pcb_lists) {
        if (tcp_pcb* found = tcp_find_on(*list, matches)) return found;
    }
    return nullptr;
}

/// Follows a block through callbacks, any of which may free it. For local variables only.
class PcbWatch {
public:
    explicit PcbWatch(tcp_pcb* watched);
    PcbWatch() : PcbWatch(nullptr) {}
    PcbWatch(const PcbWatch&) = delete;
    PcbWatch& operator=(const PcbWatch&) = delete;
    ~PcbWatch();

    /// Tells every watch on that block that it is gone.
    static void forget(const tcp_pcb* freed);

    tcp_pcb* pcb;  ///< Null once the block is freed.

private:
    PcbWatch* m_outer;
};

void tcp_link(tcp_pcb** list, tcp_pcb* pcb);

/// A block that is not on that list is left alone.
void tcp_unlink(tcp_pcb** list, tcp_pcb* pcb);

/// The list that the block's state calls for.
tcp_pcb** tcp_list_of(const tcp_pcb* pcb);

/// Calls `step(tcp_pcb*)` for each block that is on the list now, and still is when its turn comes.
template <typename Step>
void tcp_for_each(tcp_pcb** list, Step step) {
    std::array<PcbWatch, std::max(kPools[MEMP_TCP_PCB].elements, kPools[MEMP_TCP_PCB_LISTEN].elements)> watches;
    auto unused = watches.begin();
    for (tcp_pcb* pcb = *list; pcb; pcb = pcb->next) (unused++)->pcb = pcb;
    for (const PcbWatch& watch : watches) {
        if (watch.pcb && tcp_list_of(watch.pcb) == list) step(watch.pcb);
    }
}

/// A new CLOSED block. If there is none, the oldest in TIME_WAIT makes room, or else an active one whose priority
/// is no higher is aborted. Null if that fails too.
tcp_pcb* tcp_alloc(uint8_t prio);

/// Frees a block that is on no list, with all that it holds.
void tcp_free(tcp_pcb* pcb);

struct PcbDeleter {
    void operator()(tcp_pcb* pcb) const { tcp_free(pcb); }
};

/// Owns a block on its way out, so that it is freed even when a callback throws.
using PcbPtr = std::unique_ptr<tcp_pcb, PcbDeleter>;

/// Frees the received data that the user has not taken.
void tcp_drop_refused_data(tcp_pcb* pcb);

/// Frees all that an active block has queued.
void tcp_pcb_purge(tcp_pcb* pcb);

/// Unlinks and purges a block, sends the ACK that it still owes, and leaves it CLOSED.
void tcp_pcb_remove(tcp_pcb** list, tcp_pcb* pcb);

/// Moves an active block to TIME_WAIT. It keeps only what the user is still to be given.
void tcp_enter_time_wait(tcp_pcb* pcb);

/// Answers 1. A block on the wrong list for its state is fatal.
int tcp_pcbs_sane();

/// The first sequence number for a new connection.
uint32_t tcp_next_iss();

/// A local port that no block has.
uint16_t tcp_next_free_port();

}  // namespace vadarovozu
