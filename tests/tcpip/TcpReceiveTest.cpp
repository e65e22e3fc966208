// Putting data in order, acknowledging it, and the receive window.

#include <vector>

#include "tests/tcpip/TcpTimeline.h"

namespace vadarovozu::test {
namespace {

class TcpReceiveTest : public TcpTimeline {
protected:
    TcpReceiveTest() { establish(); }
};

TEST_F(TcpReceiveTest, AcknowledgesEverySecondSegmentAndOpensTheWindowInLargeSteps) {
    play(R"(
        < . 1:1001 ack 1
        ! recv 1000
        < P. 1001:2001 ack 1
        ! recv 1000 push
        > . 1 ack 2001 win 3840
        read 100
        < . 2001:2101 ack 1
        ! recv 100
        fast
        > . 1 ack 2101 win 3740
        fast
        read 1359
        read 1
        > . 1 ack 2101 win 5200
    )");
}

TEST_F(TcpReceiveTest, TrimsWhatItHasAlreadyEvenAcrossBuffers) {
    play(R"(
        < . 1:4001 ack 1
        ! recv 4000
        < . 1:4001 ack 1
        > . 1 ack 4001
        < . 1:4501 ack 1
        ! recv 500
        < F. 4001:4501 ack 1
        ! eof
        > . 1 ack 4502
        = rcv_wnd 1340
    )");
}

TEST_F(TcpReceiveTest, TrimsMoreThanASignedLengthCanHold) {
    for (int start = 1; start < 35000; start += 5000) {
        const std::string end = std::to_string(start + 5000);
        std::string steps = "< . " + std::to_string(start) + ":" + end;
        steps += " ack 1 \n ! recv 5000 \n read 5000 \n > . 1 ack ";
        play(steps + end);
    }
    play("< . 1:35011 ack 1 \n ! recv 10");
}

TEST_F(TcpReceiveTest, CutsASegmentToTheWindowAndKeepsQuietOnceThatIsShut) {
    play(R"(
        < F. 1:6001 ack 1
        ! recv 5840
        fast
        > . 1 ack 5841 win 0
        < . 5841 ack 1
        < . 5842 ack 1
        < . 5840 ack 1
        > . 1 ack 5841 win 0
        < F. 5841 ack 1
        > . 1 ack 5841 win 0
        = state ESTABLISHED
    )");
}

TEST_F(TcpReceiveTest, DoesNotAnswerTheAckOfAPeerThatHasFilledTheWindow) {
    play("< . 5841 ack 1 \n < . 5843 ack 1 \n > . 1 ack 1");
}

TEST_F(TcpReceiveTest, JoinsWhatCameOutOfOrder) {
    const struct {
        std::vector<const char*> early;
        const char* last;
        const char* outcome;
    } cases[] = {
        {{". 101:201", ". 201:301"}, ". 1:101", "! recv 300"},
        {{". 301:401", ". 101:201", ". 201:301"}, ". 1:101", "! recv 400"},
        {{". 101:201", ". 301:401"}, ". 1:101", "! recv 200"},
        {{". 101:201", ". 101:151"}, ". 1:101", "! recv 200"},
        {{". 101:151", ". 181:221", ". 101:201"}, ". 1:101", "! recv 220"},
        {{". 101:251", ". 301:401", ". 201:351"}, ". 1:151", "! recv 400"},
        {{". 101:121", ". 141:161"}, ". 1:201", "! recv 200"},
        {{". 101:3001", ". 2001:4001"}, ". 1:2001", "! recv 4000"},
        // The window ends at 5841, wherever in the queue a segment goes.
        {{"F. 5001:6001"}, ". 1:5001", "! recv 5840"},
        {{". 5501:5601", "F. 5001:5841"}, ". 1:5001", "! recv 5840"},
        {{". 4001:4101", ". 5001:5101", ". 5001:7001"}, ". 1:5001", "! recv 5840"},
        {{". 5841:5901"}, ". 1:5841", "! recv 5840"},
        // A FIN keeps its place, and nothing comes after it.
        {{"F. 101:201", ". 201:301"}, ". 1:101", "! recv 200 \n ! eof \n > . 1 ack 202"},
        {{". 301:401", "F. 101:201"}, ". 1:101", "! recv 200 \n ! eof \n > . 1 ack 202"},
        {{"F. 101"}, ". 1:101", "! recv 100 \n ! eof \n > . 1 ack 102"},
        {{". 101:201"}, "F. 1:101", "! recv 100 \n ! eof \n > . 1 ack 102"},
        {{"F. 101:201"}, ". 1:5841", "! recv 200 \n ! eof \n > . 1 ack 202"},
        {{"F. 5701:5801", ". 5001:5841"}, ". 1:5001", "! recv 5800 \n ! eof \n > . 1 ack 5802"},
    };
    for (const auto& [early, last, outcome] : cases) {
        SCOPED_TRACE(testing::PrintToString(early));
        establish();
        for (const std::string segment : early) play("< " + segment + " ack 1 \n > . 1 ack 1");
        play(std::string("< ") + last + " ack 1 \n" + outcome);
    }
}

TEST_F(TcpReceiveTest, ForgetsOutOfOrderDataAfterSixIdleTimeouts) {
    play(R"(
        < . 101:201 ack 1
        > . 1 ack 1
        tick 35
        < . 1:101 ack 1
        ! recv 200
        < . 301:401 ack 1
        > . 1 ack 201
        tick 36
        < . 201:301 ack 1
        ! recv 100
    )");
}

TEST_F(TcpReceiveTest, OutOfOrderDataGivesWayToOurOwn) {
    for (int start = 10; start <= 170; start += 10) {
        play("< . " + std::to_string(start) + ":" + std::to_string(start + 5) + " ack 1 \n > . 1 ack 1");
    }
    play("write 10 \n output \n > P. 1:11 ack 1");
}

TEST_F(TcpReceiveTest, IgnoresDataAfterTheFin) {
    play(R"(
        < F. 1 ack 1
        ! eof
        > . 1 ack 2
        < F. 2:12 ack 1
        > . 1 ack 2
        close
        > F. 1 ack 2
        < . 2:12 ack 1
        > . 2 ack 2
        = state LAST_ACK
    )");
}

TEST_F(TcpReceiveTest, OffersRefusedDataAgainAndKeepsTheFinBehindIt) {
    play(R"(
        refuse
        < . 1:101 ack 1
        ! recv 100
        < . 101:201 ack 1
        ! recv 100
        fast
        ! recv 100
        > . 1 ack 101
        take
        < . 101:201 ack 1
        ! recv 100
        ! recv 100
        refuse
        < F. 201:251 ack 1
        ! recv 50
        > . 1 ack 252
        take
        fast
        ! recv 50
        ! eof
        fast
    )");
}

TEST_F(TcpReceiveTest, RefusedDataOutlivesTheEndOfTheConnection) {
    const std::string takenLate =
        "= state TIME_WAIT \n tick 300 \n take \n fast \n ! recv 10 \n ! eof \n tick 1 \n = gone";
    play(R"(
        shutdown tx
        > F. 1 ack 1
        refuse
        < F. 1:11 ack 2
        ! recv 10
        > . 2 ack 12
    )" + takenLate);
    establish();
    play(R"(
        refuse
        < F. 1:11 ack 1
        ! recv 10
        > . 1 ack 12
        shutdown tx
        > F. 1 ack 12
        < . 12 ack 2
        ! recv 10
    )" + takenLate);
}

TEST_F(TcpReceiveTest, WithoutACallbackDataIsThrownAwayAndTheFinIsReturned) {
    tcp_recv(m_pcb, tcp_recv_null);
    play(R"(
        < . 1:2001 ack 1
        > . 1 ack 2001 win 5840
        < F. 2001:2011 ack 1
        > F. 1 ack 2012
    )");
}

}  // namespace
}  // namespace vadarovozu::test
