// The ways in which a connection ends.

#include "tests/tcpip/TcpTimeline.h"

namespace vadarovozu::test {
namespace {

class TcpCloseTest : public TcpTimeline {
protected:
    TcpCloseTest() { establish(); }
};

TEST_F(TcpCloseTest, ClosingFirstEndsInTimeWait) {
    play(R"(
        tick 300
        close
        > F. 1 ack 1
        write 1 fails -13
        < . 1 ack 2
        = state FIN_WAIT_2
        tick 40
        < F. 1 ack 2
        ! eof
        > . 2 ack 2
        tick 240
        < R 2
        < . 2 ack 2
        < S 5
        > R. 0 ack 6 routed
        < S 0
        > . 2 ack 2
        < F. 1 ack 2
        > . 2 ack 2
        tick 240
        = state TIME_WAIT
        tick 1
        = gone
    )");
}

TEST_F(TcpCloseTest, ClosingSecondEndsAtTheLastAck) {
    play(R"(
        < F. 1 ack 1
        ! eof
        > . 1 ack 2
        write 10
        close
        > FP. 1:11 ack 2
        = snd_buf 5829
        < . 2 ack 11
        ! sent 10
        = state LAST_ACK
        < . 2 ack 12
        = gone
    )");
}

TEST_F(TcpCloseTest, BothSidesCloseAtOnce) {
    play(R"(
        close
        > F. 1 ack 1
        < F. 1 ack 1
        ! eof
        > . 2 ack 2
        = state CLOSING
        < . 2 ack 2
        = state TIME_WAIT
    )");
}

TEST_F(TcpCloseTest, AnAckOfAllThatWasSentIsNoAckOfAFinThatStillWaits) {
    const struct {
        const char* beforeClose;
        const char* afterClose;
        const char* peerNext;
        const char* waiting;
        const char* atEnd;
    } cases[] = {
        {"", "", "1", "FIN_WAIT_1", "! sent 100 \n = state FIN_WAIT_2"},
        {"", "< F. 1 ack 1 win 0 \n ! eof \n > . 1 ack 2", "2", "CLOSING", "! sent 100 \n = state TIME_WAIT"},
        {"< F. 1 ack 1 win 0 \n ! eof \n > . 1 ack 2", "", "2", "LAST_ACK", "= gone"},
    };
    for (const auto& [beforeClose, afterClose, peerNext, waiting, atEnd] : cases) {
        SCOPED_TRACE(waiting);
        const std::string ack = std::string("< . ") + peerNext + " ack ";
        establish(0);
        play(beforeClose + std::string("\n write 100 \n close \n") + afterClose);
        play(ack + "1 win 0 \n = state " + waiting);
        play(ack + "1 \n > FP. 1:101 ack " + peerNext);
        play(ack + "102 \n" + atEnd);
    }
}

TEST_F(TcpCloseTest, AFinRidesOnDataThatFillsTheBufferAndIsNotHeldBack) {
    play(R"(
        set mss 1460
        set cwnd 6000
        write 5840
        close
        > . 1:1461 ack 1
        > . 1461:2921 ack 1
        > . 2921:4381 ack 1
        > FP. 4381:5841 ack 1
        < . 1 ack 5842
        ! sent 5840
        = snd_buf 5840
    )");
    establish();
    play("write 10 \n output \n > P. 1:11 ack 1 \n write 10 \n close \n > FP. 11:21 ack 1");
}

TEST_F(TcpCloseTest, ACloseFailsWhileThereIsNoRoomForTheFin) {
    play(R"(
        write 10
        output
        > P. 1:11 ack 1
        set snd_buf 0
        close fails -1
        = state ESTABLISHED
        < . 1 ack 11
        ! sent 10
        close
        > F. 11 ack 1
    )");
}

TEST_F(TcpCloseTest, UnreadDataTurnsACloseIntoOneReset) {
    play(R"(
        < . 1:11 ack 1
        ! recv 10
        tick 300
        close
        > R. 1 ack 11
        close
        fast
        tick 240
        = state TIME_WAIT
        tick 1
        = gone
    )");
}

TEST_F(TcpCloseTest, AFinThatTheUserHasNotHeardOfIsNoUnreadData) {
    when("recv", [&] {
        tcp_recved(m_pcb, 10);
        return tcp_close(m_pcb);
    });
    play(R"(
        write 20
        < F. 1:11 ack 1
        ! recv 10
        ! eof
        > FP. 1:21 ack 12
    )");
}

TEST_F(TcpCloseTest, DataForAUserThatHasClosedAbortsTheConnection) {
    play("close \n > F. 1 ack 1 \n < F. 1:11 ack 2 \n ! error abort \n > R. 2 ack 12 \n = gone");
    establish();
    play("shutdown rx \n < . 1:11 ack 1 \n ! error abort \n > R. 1 ack 11 \n = gone");
}

TEST_F(TcpCloseTest, WaitsForThePeersFinOnlySoLongUnlessTheUserStillReads) {
    play(R"(
        shutdown tx
        > F. 1 ack 1
        < . 1 ack 2
        tick 300
        < . 1:11 ack 2
        ! recv 10
        read 10
        tick 300
        close
        tick 30
        < . 11 ack 2
        tick 11
        ! error abort
        = gone
    )");
}

TEST_F(TcpCloseTest, WaitsForTheLastAckFromTheCloseOn) {
    play("< F. 1 ack 1 \n ! eof \n > . 1 ack 2 \n tick 300 \n close \n > F. 1 ack 2");
    for (const int wait : {6, 12, 24, 48, 96}) play("tick " + std::to_string(wait) + "\n > F. 1 ack 2");
    play("tick 55 \n ! error abort \n = gone");
}

TEST_F(TcpCloseTest, TheWaitForTheLastAckLosesNoDataToALivePeer) {
    play("< F. 1 ack 1 \n ! eof \n > . 1 ack 2 \n write 10 \n close \n > FP. 1:11 ack 2");
    for (const int wait : {6, 12, 24, 48, 96, 192}) play("tick " + std::to_string(wait) + "\n > FP. 1:11 ack 2");

    establish(0);
    play("< F. 1 ack 1 win 0 \n ! eof \n > . 1 ack 2 \n write 10 \n close");
    for (const int wait : {3, 6, 12, 24, 48, 96, 120}) {
        play("tick " + std::to_string(wait) + "\n > . 1:2 ack 2 \n < . 2 ack 1 win 0");
    }
    play("tick 120 \n > . 1:2 ack 2 \n tick 120 \n > . 1:2 ack 2 \n tick 1 \n ! error abort");
}

TEST_F(TcpCloseTest, AnAbortTellsTheUserAndThePeerExceptInTimeWait) {
    play(R"(
        write 3000
        < . 101:201 ack 1
        > . 1 ack 1
        > . 1:1001 ack 1
        > . 1001:2001 ack 1
        < . 1:11 ack 1
        ! recv 10
        abort
        > . 2001 ack 11
        ! error abort
        > R. 2001 ack 11 win 5840
    )");
    establish();
    tcp_abandon(m_pcb, false);
    play("! error abort \n = gone");
    establish();
    play("close \n > F. 1 ack 1 \n < F. 1 ack 2 \n ! eof \n > . 2 ack 2 \n abort \n = gone");
}

TEST_F(TcpCloseTest, ANewAddressEndsConnectionsAndMovesListeners) {
    tcp_pcb* listener = tcp_new();
    tcp_bind(listener, &kOurAddress, 80);
    listener = tcp_listen_with_backlog(listener, 1);
    netif_set_ipaddr(&m_wire, &kOurAddress);
    play("= state ESTABLISHED");

    const ip_addr_t address = ip_addr_of(10, 0, 0, 3);
    netif_set_ipaddr(&m_wire, &address);
    play("! error abort \n > R. 1 ack 1 \n = gone");
    EXPECT_EQ(listener->local_ip, address);
}

}  // namespace
}  // namespace vadarovozu::test
