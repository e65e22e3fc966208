/*
 * Checks what the TCP/IP stack does against rules worked out apart from it, and aborts at the
 * first breach. A fixed byte stream, addressed by sequence number, lets sent data be compared
 * without a record of the writes. A frame's chain is checked for true lengths before its headers
 * and data are read from the flattened bytes. A block's counter is checked by recounting its
 * queues.
 */
#include "tests/fuzz/Oracle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tcpip/src/core/options.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {

void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "Expected that %s\n", what);
    std::abort();
}

ByteView streamAt(uint32_t seq, uint16_t length) {
    constexpr size_t kPeriod = 1 << 16;  // Divides 2^32, so the stream goes on where sequence numbers wrap.
    // Two periods end to end let a view start anywhere in the first and run on for up to 65535
    // bytes: sequence number 65535 starts at its last byte.
    static const Bytes twoPeriods = join(noise(kPeriod), noise(kPeriod));
    return ByteView(twoPeriods).subspan(seq % kPeriod, length);
}

Bytes checkedBytesOf(const pbuf* chain) {
    for (const pbuf* p = chain; p; p = p->next) {
        require(p->tot_len == p->len + (p->next ? p->next->tot_len : 0), "a chain's lengths add up");
    }
    return bytesOf(chain);
}

void checkSentFrame(const pbuf* chain) {
    const Bytes frame = checkedBytesOf(chain);
    const ByteView packet = ByteView(frame).subspan(14);
    require(readNumber(packet, 2, 2) == packet.size(), "a sent packet is as long as it says");
    require(referenceChecksum(packet.first(20)) == 0, "a sent IP header has a valid checksum");
    // A fragment holds only part of a segment, so the checks of the TCP checksum and data cannot
    // apply to it.
    if (const bool isFragment = readNumber(packet, 6, 2) != 0; isFragment) return;

    const ip_addr_t src{netstack_htonl(readNumber(packet, 12, 4))};
    const ip_addr_t dest{netstack_htonl(readNumber(packet, 16, 4))};
    require(referenceTcpChecksum(src, dest, packet.subspan(20)) == 0, "a sent segment has a valid checksum");
    const TcpFields segment = tcpFieldsOf(frame);
    require(std::ranges::equal(segment.data, streamAt(segment.seq, static_cast<uint16_t>(segment.data.size()))),
            "sent data is what was written at its sequence number");
}

void checkBlock(const tcp_pcb& pcb) {
    size_t buffers = 0;
    for (const tcp_seg* segment : {pcb.unacked, pcb.unsent}) {
        for (; segment; segment = segment->next) buffers += pbuf_clen(segment->p);
    }
    require(buffers == pcb.snd_queuelen, "snd_queuelen counts the queued buffers");
    require(pcb.snd_buf <= kTcpSendBuffer, "the send buffer does not grow");
    require(pcb.rcv_wnd <= kTcpWindow, "the receive window does not grow");
}

}  // namespace vadarovozu::test
