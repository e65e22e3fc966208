#pragma once

// The sizes, limits and timeouts of the stack. All of its memory is fixed by these when the library is loaded.

#include <cstddef>
#include <cstdint>

namespace vadarovozu {

// Memory, in bytes.
constexpr uint16_t kHeapSize = 16000;
constexpr uint16_t kMemAlignment = 4;
constexpr uint16_t kMinHeapBlock = 12;
constexpr uint16_t kLinkHeaderRoom = 16;
constexpr uint16_t kIpHeaderRoom = 20;
constexpr uint16_t kTransportHeaderRoom = 20;
constexpr uint16_t kPoolBufferPayload = 1516;

// TCP.
constexpr uint16_t kTcpMss = 1460;
constexpr uint16_t kTcpInitialMss = 536;  ///< Holds until the peer has named its own.
constexpr uint16_t kTcpWindow = 5840;
constexpr uint16_t kTcpSendBuffer = 5840;
constexpr uint16_t kTcpSendQueueLength = 16;  ///< Packet buffers of one connection, unsent and unacknowledged.
constexpr uint16_t kTcpWindowUpdateThreshold = 1460;
constexpr uint16_t kTcpOversize = 1460;  ///< Spare room in a data segment, for later writes to fill.
constexpr uint8_t kTcpTtl = 255;
constexpr uint8_t kTcpPriorityNormal = 64;
constexpr uint8_t kTcpPriorityMax = 127;
constexpr uint16_t kTcpFirstLocalPort = 49152;
constexpr uint16_t kTcpLastLocalPort = 65535;
constexpr uint32_t kTcpFirstSequenceBase = 6510;

// TCP's timers. Ticks are slow ticks.
constexpr uint32_t kTcpFastIntervalMs = 250;
constexpr uint32_t kTcpSlowIntervalMs = 500;
constexpr int16_t kTcpInitialRtoTicks = 6;
constexpr uint8_t kTcpMaxRetransmits = 12;
constexpr uint8_t kTcpMaxSynRetransmits = 6;
constexpr uint32_t kTcpFinWait2Ticks = 40;
constexpr uint32_t kTcpSynRcvdTicks = 40;
constexpr uint32_t kTcpLastAckTicks = 240;
constexpr uint32_t kTcpTimeWaitTicks = 240;
constexpr uint32_t kTcpOutOfOrderLifetimeRtos = 6;
constexpr uint32_t kTcpKeepIdleMs = 7200000;
constexpr uint32_t kTcpKeepIntervalMs = 75000;
constexpr uint32_t kTcpKeepProbes = 9;

// Reassembly of IPv4 fragments.
constexpr uint32_t kReassIntervalMs = 1000;
constexpr uint8_t kReassLifetimeTicks = 3;
constexpr uint16_t kReassMaxBuffers = 10;  ///< Over all datagrams.

// Address resolution.
constexpr uint32_t kArpIntervalMs = 5000;
constexpr int8_t kArpTableSize = 127;  ///< An index has to fit into a result that may also be an `err_t`.
constexpr uint8_t kArpStableTicks = 240;
constexpr uint8_t kArpPendingTicks = 2;

/// The next multiple of the memory alignment.
constexpr size_t mem_align_size(size_t size) {
    return (size + kMemAlignment - 1) / kMemAlignment * kMemAlignment;
}

}  // namespace vadarovozu
