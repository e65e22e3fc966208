#pragma once

// All of TCP's waiting. It knows no clock: time passes only as its owner calls `tcp_tmr`.

#include <array>
#include <cstdint>

#include "tcpip/src/core/options.h"

namespace vadarovozu {

/// By how many bits the timeout is shifted, for each number of retransmissions made before.
extern const std::array<uint8_t, kTcpMaxRetransmits + 1> tcp_backoff;

/// The slow ticks before each window probe. The last entry repeats.
extern const std::array<uint8_t, 7> tcp_persist_backoff;

/// To be called every `kTcpFastIntervalMs`. Runs the fast timer, and on the first and every other call the slow one.
void tcp_tmr();

/// Offers refused data again, and sends the delayed ACKs.
void tcp_fasttmr();

/// Retransmits, probes, ends the connections that have waited too long, and polls the others.
void tcp_slowtmr();

}  // namespace vadarovozu
