#pragma once

#include <cstdint>

#include "core/BitField.h"

// The map of the offload engine's control memory "toe_host_if", by entry number. Each entry is a 36-bit word; the
// host sees it as one 36-bit word in batched transfers and as two 32-bit words, low bits first, otherwise.

namespace vadarovozu::toe {

constexpr unsigned kWidth = 36;
constexpr unsigned kDepth = 16384;

// Interrupts. The engine sets a socket's status bit whenever that socket's state changes; the host clears bits by
// inverting the matching toggle bits with a wide write.
constexpr unsigned kInterruptStatusLow = 0x000;   ///< Bit s for socket s, 0 to 31.
constexpr unsigned kInterruptToggleLow = 0x001;   ///< Bits 0 to 31.
constexpr unsigned kInterruptStatusHigh = 0x002;  ///< Bit s - 32 for socket s, 32 to 67.
constexpr unsigned kInterruptToggleHigh = 0x003;  ///< Bits 0 to 31.
constexpr int kSocketsPerStatusWord = 32;
constexpr int kToggleBits = 32;
/// The bits of a toggle entry, and the status bits that they clear.
constexpr BitField kToggles{.offset = 0, .width = kToggleBits};
constexpr int kSocketsWithStatus = kSocketsPerStatusWord + static_cast<int>(kWidth);

/// The socket whose words the socket window shows.
constexpr unsigned kWindowSelector = 0x944;
constexpr BitField kWindowSocket{.offset = 0, .width = 16};

/// A command runs when it is written with its go bit set, which the engine clears once it has run.
constexpr unsigned kCommand = 0x958;
constexpr BitField kCommandSocket{.offset = 0, .width = 12};
constexpr BitField kCommandGo{.offset = 14, .width = 1};

/// Entries that are the selected socket's own words.
constexpr unsigned kWindowFirst = 0x980;
constexpr unsigned kWindowLast = 0xA04;

// The engine's own addresses.
constexpr unsigned kOwnMacLow = 0x1000;   ///< Bytes 3, 4, 5, in bits 23-16, 15-8, 7-0.
constexpr unsigned kOwnMacHigh = 0x1004;  ///< Bytes 0, 1, 2, in bits 23-16, 15-8, 7-0.
constexpr BitField kMacHalf{.offset = 0, .width = 24};
constexpr unsigned kOwnAddress = 0x1008;  ///< The first octet in bits 31-24.
constexpr BitField kAddress{.offset = 0, .width = 32};

/// Two bytes that are set at start and at reset, and that nothing reads.
constexpr unsigned kIdentity = 0x1010;
constexpr BitField kIdentityLow{.offset = 16, .width = 8};
constexpr BitField kIdentityHigh{.offset = 24, .width = 8};
constexpr uint64_t kIdentityLowValue = 0x0A;
constexpr uint64_t kIdentityHighValue = 0x12;

// Entries whose writes make the engine look at its commands. The first range also holds the engine's addresses.
constexpr unsigned kEventsFirst = 0x1000;
constexpr unsigned kEventsLast = 0x1010;
constexpr unsigned kEventsSecondFirst = 0x1100;
constexpr unsigned kEventsSecondLast = 0x11BC;
constexpr unsigned kEventsThirdFirst = 0x1200;
constexpr unsigned kEventsThirdLast = 0x12B0;

/// A second socket window, in two pieces, that shows the socket selected by its own selector.
constexpr unsigned kSecondWindowFirst = 0x1108;
constexpr unsigned kSecondWindowLast = 0x110C;
constexpr unsigned kSecondWindowOtherFirst = 0x1208;
constexpr unsigned kSecondWindowOtherLast = 0x120C;
constexpr unsigned kSecondWindowSelector = 0x1204;
constexpr BitField kSecondWindowSocket{.offset = 0, .width = 32};

// A socket's words, at their entry numbers in the window.
constexpr unsigned kAbortControl = 0x998;
constexpr BitField kAbortWithReset{.offset = 23, .width = 1};
constexpr unsigned kSocketState = 0x9A4;
constexpr BitField kStateCode{.offset = 24, .width = 4};
constexpr unsigned kPeerMacLow = 0x9E8;  ///< Bytes 2, 3, 4, 5 in bits 31-24, 23-16, 15-8, 7-0.
constexpr BitField kPeerMacLowBytes{.offset = 0, .width = 32};
constexpr unsigned kPeerMacHigh = 0x9EC;  ///< Bytes 0, 1 in bits 15-8, 7-0.
constexpr BitField kPeerMacHighBytes{.offset = 0, .width = 16};
constexpr unsigned kPeerAddress = 0x9F0;  ///< The first octet in bits 31-24.
constexpr unsigned kPorts = 0x9F8;
constexpr BitField kLocalPort{.offset = 0, .width = 16};
constexpr BitField kPeerPort{.offset = 16, .width = 16};
constexpr unsigned kCloseControl = 0x9FC;
constexpr BitField kClose{.offset = 19, .width = 1};

/// The codes of `kStateCode`.
enum StateCode : uint64_t {
    stIdle = 0,
    stListen = 1,   ///< Written by the host to listen; stays while listening.
    stConnect = 2,  ///< Written by the host to connect; stays while connecting.
    stEstablished = 4,
    stPeerClosed = 5,
    stClosing = 9,      ///< The local close was sent, and the peer's is awaited.
    stAbort = 11,       ///< Written by the host, for an abort without a reset segment.
    stDelivering = 13,  ///< Closed, while a receive output still delivers the socket's data.
};

constexpr bool isInWindow(unsigned entry) {
    return entry >= kWindowFirst && entry <= kWindowLast;
}

constexpr bool isInSecondWindow(unsigned entry) {
    return (entry >= kSecondWindowFirst && entry <= kSecondWindowLast) ||
           (entry >= kSecondWindowOtherFirst && entry <= kSecondWindowOtherLast);
}

constexpr bool isEvent(unsigned entry) {
    return entry == kCommand || (entry >= kEventsFirst && entry <= kEventsLast) ||
           (entry >= kEventsSecondFirst && entry <= kEventsSecondLast) ||
           (entry >= kEventsThirdFirst && entry <= kEventsThirdLast);
}

}  // namespace vadarovozu::toe
