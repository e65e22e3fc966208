// Users that throw, abort or close from inside their callbacks.

#include <stdexcept>
#include <utility>

#include "tests/tcpip/TcpTimeline.h"

namespace vadarovozu::test {
namespace {

class TcpCallbackTest : public TcpTimeline {
protected:
    void expectThrowIn(const std::string& event, const std::function<void()>& cause) {
        when(event, []() -> err_t { throw std::runtime_error("from the user"); });
        EXPECT_THROW(cause(), std::runtime_error);
        when(event, nullptr);
    }

    void expectThrowIn(const std::string& event, const std::string& segment) {
        expectThrowIn(event, [&] { receive(peerSegment(segment)); });
    }
};

TEST_F(TcpCallbackTest, AConnectionGoesOnAfterAnyCallbackHasThrown) {
    play("connect \n > S 0 mss 1460");
    expectThrowIn("connected", "S. 0 ack 1");
    play("! connected \n write 10 \n output \n > P. 1:11 ack 1");
    expectThrowIn("sent", "F. 1:21 ack 11");
    play("! sent 10");
    expectThrowIn("recv", tcp_fasttmr);
    play("! recv 20");
    expectThrowIn("eof", tcp_fasttmr);
    play("! eof \n read 20 \n close \n > F. 11 ack 22");

    startOver();
    play("listen \n < S 0 \n > S. 0 ack 1 mss 1460");
    expectThrowIn("accept", ". 1:11 ack 1");
    play("! accept \n < . 1:11 ack 1 \n ! recv 10 \n write 10 \n output \n > P. 1:11 ack 11");
}

TEST_F(TcpCallbackTest, DataForAUserThatHasStoppedReadingIsNeverOfferedEvenAfterAThrow) {
    establish();
    play("write 10 \n output \n > P. 1:11 ack 1 \n shutdown rx");
    expectThrowIn("sent", ". 1:21 ack 11");
    play("! sent 10 \n fast \n > . 11 ack 21 \n ! error abort \n > R. 11 ack 21 \n = gone");
}

TEST_F(TcpCallbackTest, ABlockIsFreedEvenIfItsErrorCallbackThrows) {
    const std::pair<std::function<void()>, const char*> endings[] = {
        {[&] { receive(peerSegment("R 1")); }, "! error reset"},
        {[&] { tcp_abort(m_pcb); }, "! error abort"},
        {[&] { m_pcb->retransmits = kTcpMaxRetransmits, tcp_slowtmr(); }, "! error abort"},
    };
    for (const auto& [ending, event] : endings) {
        establish();
        play("write 10");
        expectThrowIn("error", ending);
        play(event);
        EXPECT_EQ(memoryInUse(), "");
    }
}

TEST_F(TcpCallbackTest, ASegmentIsSentAgainAfterTheInterfaceHasThrown) {
    establish();
    const auto wire = std::exchange(m_wire.onSend, [](const pbuf*) { throw std::runtime_error("from the link"); });
    play("write 10");
    EXPECT_THROW(tcp_output(m_pcb), std::runtime_error);
    m_wire.onSend = wire;
    play("tick 6 \n > P. 1:11 ack 1");
}

TEST_F(TcpCallbackTest, NothingFollowsAnAbortInACallback) {
    const std::pair<const char*, const char*> cases[] = {
        {"sent", "! sent 10"},
        {"recv", "! sent 10 \n ! recv 20"},
        {"eof", "! sent 10 \n ! recv 20 \n ! eof"},
    };
    for (const auto& [event, calls] : cases) {
        establish();
        when(event, [&] { return tcp_abort(m_pcb), ERR_ABRT; });
        play("write 10 \n output \n > P. 1:11 ack 1");
        play(std::string("< F. 1:21 ack 11 \n") + calls + "\n ! error abort \n > R. 11 ack 22 \n = gone");
    }
}

TEST_F(TcpCallbackTest, ACloseOnAcceptingSurvivesAFinInTheSameSegment) {
    when("accept", [&] { return tcp_close(m_pcb); });
    play(R"(
        listen
        < S 0
        > S. 0 ack 1 mss 1460
        < F. 1 ack 1
        ! accept
        ! eof
        > F. 1 ack 2
        = state CLOSING
    )");
}

TEST_F(TcpCallbackTest, ACloseWhileRefusingDataResets) {
    establish();
    play("refuse \n < . 1:11 ack 1 \n ! recv 10");
    when("recv", [&] { return tcp_close(m_pcb), ERR_MEM; });
    play("< . 11:21 ack 1 \n ! recv 10 \n > R. 1 ack 11 \n fast \n tick 241 \n = gone");
}

TEST_F(TcpCallbackTest, APollMayFreeTheBlockWhoseTurnIsNext) {
    establish();
    tcp_pcb* other = tcp_new();
    other->netif = &m_wire;
    tcp_arg(other, m_pcb);
    tcp_poll(
        other, [](void* next, tcp_pcb* self) { return tcp_abort(static_cast<tcp_pcb*>(next)), tcp_close(self); }, 3);
    tcp_connect(other, &kPeerAddress, 7, nullptr);
    // The numbers count from this second SYN now, which lies one before the first.
    play("> S 0 mss 1460 port 7 \n tick 3 \n ! error abort \n > R. 2 ack 1");
    EXPECT_EQ(memoryInUse(), "");
}

}  // namespace
}  // namespace vadarovozu::test
