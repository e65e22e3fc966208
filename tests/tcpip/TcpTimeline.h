#pragma once

// Protocol tests as timelines. A timeline has one step on each line:
//
//     < P. 1:101 ack 1 win 500   The peer sends a segment: flags (S, F, R, P, and a dot for ACK), the sequence number
//                                and the end of any data. Then ack, win, mss, opts (hexadecimal) and port, at will.
//     > . 1 ack 101              The stack has sent this. Its window is compared if one is given, and a segment
//                                that did not leave through the block's own interface says "routed".
//     ! recv 100                 The user was called: accept, connected, recv, eof, sent or error.
//     = cwnd 2000                A field of the block; also `= state CLOSING`, and `= gone`.
//     tick 6                     So many slow ticks, of which only the last may do anything. `fast` is a fast tick.
//     write 100 more fails -1    The user calls the stack: listen, connect, write (more, borrow), output, read,
//                                close, shutdown (rx, tx), abort. `refuse` and `take` set what it does with data.
//     set cwnd 9000              Changes a field of the block.
//
// All that the stack does has to be expected, in order, before the next step. Sequence numbers count from each
// side's SYN; on the wire both wrap within the first kilobyte. Every data byte is checked in both directions.

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "tcpip/src/core/tcp.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {

class TcpTimeline : public StackTest {
protected:
    static constexpr ip_addr_t kOurAddress = ip_addr_of(10, 0, 0, 1);
    static constexpr ip_addr_t kPeerAddress = ip_addr_of(10, 0, 0, 2);
    static constexpr uint16_t kOurPort = 5000;
    static constexpr uint16_t kPeerPort = 6000;

    TcpTimeline();
    ~TcpTimeline() override;

    /// Calls made outside a timeline leave their effects for the next one to expect.
    void play(const std::string& timeline);

    /// Forgets the connection and the user's reactions, for the next case of a table.
    void startOver();

    /// A fresh connection that the peer has opened, with an MSS of 1000 and so a congestion window of 2000.
    void establish(uint16_t peerWindow = 8000);

    /// What the user does, and answers, whenever it is called for that event. Null for nothing.
    void when(const std::string& event, std::function<err_t()> reaction);

    /// The bytes of the segment that a timeline would write as `< text`.
    Bytes peerSegment(const std::string& text) const;
    void receive(ByteView segment);

    TestInterface m_wire{kOurAddress};
    TestInterface m_routed{ip_addr_of(10, 0, 0, 9)};  ///< On the same network, and newer: routing chooses this one.
    tcp_pcb* m_pcb = nullptr;                         ///< The listener, and from the peer's SYN on its connection.

private:
    class Words;

    void step(const std::string& line);
    void expectEvent(const std::string& expected);
    void expectQuiet(const std::string& moment);
    void expectField(const Words& words);
    err_t act(const Words& words);
    err_t write(const Words& words);
    void tick(uint32_t count);

    void newBlock();
    void watch(tcp_pcb* pcb);
    err_t onEvent(const std::string& name, const std::string& detail = "");
    err_t onData(pbuf* p);
    void onFrame(const pbuf* frame, bool routed);

    std::deque<std::string> m_events;
    std::map<std::string, std::function<err_t()>> m_reactions;
    uint32_t m_ourSyn = 0;
    size_t m_written = 0;
    size_t m_taken = 0;
};

}  // namespace vadarovozu::test
