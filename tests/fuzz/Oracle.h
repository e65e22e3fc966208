#pragma once

// How the stack's fuzzer tells right from wrong, beyond what the sanitizers and the stack's assertions see.

#include <cstdint>

#include "tcpip/src/core/tcp_pcb.h"
#include "tests/tcpip/Packets.h"

namespace vadarovozu::test {

/// Ends the run with a finding unless the condition holds.
void require(bool holds, const char* what);

/// What every stream, in either direction, has from that sequence number on. The bytes stay where they are.
ByteView streamAt(uint32_t seq, uint16_t length);

/// Requires true lengths and checksums of a frame that the stack sends, and of its data that it is the stream's.
void checkSentFrame(const pbuf* chain);

/// The bytes of a chain whose lengths are required to add up.
Bytes checkedBytesOf(const pbuf* chain);

/// Requires that a block's counters agree with its queues.
void checkBlock(const tcp_pcb& pcb);

}  // namespace vadarovozu::test
