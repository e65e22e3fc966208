// Writing, the windows, and sending again.

#include <string>

#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/tcp_out.h"
#include "tests/tcpip/TcpTimeline.h"

namespace vadarovozu::test {
namespace {

using TcpSendTest = TcpTimeline;

TEST_F(TcpSendTest, CutsAWriteIntoSegmentsAndStartsSlowly) {
    establish(4000);
    play(R"(
        write 5841 fails -1
        write 5840
        write 1 fails -1
        = snd_queuelen 6
        output
        > . 1:1001 ack 1
        > . 1001:2001 ack 1
        < . 1 ack 1001 win 4000
        ! sent 1000
        > . 2001:3001 ack 1
        > . 3001:4001 ack 1
        < . 1 ack 3001 win 4000
        ! sent 2000
        > . 4001:5001 ack 1
        = cwnd 4000
        < . 1 ack 5001 win 4000
        ! sent 2000
        > P. 5001:5841 ack 1
        = cwnd 4250
        = snd_buf 5000
        = snd_queuelen 1
    )");
}

TEST_F(TcpSendTest, SmallWritesShareASegment) {
    establish();
    play(R"(
        write 10
        write 10
        write 10
        = snd_queuelen 2
        write 1000 borrow
        write 5 more
        = snd_queuelen 5
        tick 1
        > P. 1:1001 ack 1
        < . 1 ack 1001
        ! sent 1000
        > P. 1001:1036 ack 1
        write 5 more
        write 5 more
        = snd_queuelen 4
        < . 1 ack 1036
        ! sent 35
        > . 1036:1046 ack 1
    )");
}

TEST_F(TcpSendTest, AWriteThatFailsChangesNothing) {
    establish();
    play(R"(
        set mss 100
        write 50 more
        write 1551 fails -1
        write 800 borrow fails -1
        = snd_queuelen 1
        = snd_buf 5790
        output
        > . 1:51 ack 1
        write 1500
        write 1 fails -1
    )");
}

TEST_F(TcpSendTest, NagleHoldsSmallDataBackButNeverAnAck) {
    establish();
    play(R"(
        write 10
        output
        > P. 1:11 ack 1
        write 10
        output
        < . 1:101 ack 1
        ! recv 100
        < . 101:201 ack 1
        ! recv 100
        > . 11 ack 201
        write 5840 fails -1
        output
        > P. 11:21 ack 201
        write 10
        output
    )");
    m_pcb->set(TF_NAGLE_OFF);
    play("output \n > P. 21:31 ack 201");
}

TEST_F(TcpSendTest, BacksOffAndGivesUpAfterTwelveRetransmissions) {
    establish();
    play("write 10 \n output \n > P. 1:11 ack 1");
    for (const int wait : {6, 12, 24, 48, 96, 192, 384, 768, 768, 768, 768, 768}) {
        play("tick " + std::to_string(wait) + "\n > P. 1:11 ack 1");
    }
    play("tick 1 \n ! error abort \n = gone");
}

TEST_F(TcpSendTest, TheTimeoutFollowsTheRoundTripAndCannotOverflow) {
    establish();
    play(R"(
        write 10
        tick 1
        > P. 1:11 ack 1
        tick 4
        < . 1 ack 11
        ! sent 10
        = rto 9
        write 10
        output
        > P. 11:21 ack 1
        tick 8
        < . 1 ack 21
        ! sent 10
        = rto 16
        write 10
        output
        > P. 21:31 ack 1
    )");
    m_pcb->rtt_var = 20000;
    play("tick 16 \n > P. 21:31 ack 1 \n = rto 32767 \n tick 100");
}

TEST_F(TcpSendTest, ThreeDuplicateAcksSendOneSegmentAgain) {
    establish();
    play(R"(
        set cwnd 6000
        write 3000
        output
        > . 1:1001 ack 1
        > . 1001:2001 ack 1
        > P. 2001:3001 ack 1
        < . 1 ack 1
        < . 1 ack 1
        < . 1 ack 1 win 9000
        < . 1 ack 1 win 9000
        < . 1 ack 1 win 9000
        < . 1 ack 1 win 9000
        > . 1:1001 ack 1
        = ssthresh 3000
        = cwnd 6000
        < . 1 ack 1 win 9000
        = cwnd 7000
        < . 1 ack 3001 win 9000
        ! sent 3000
        = cwnd 3333
    )");
}

TEST_F(TcpSendTest, NeitherDataNorAFinJoinsASegmentThatIsToBeSentAgain) {
    const std::string timedOut = R"(
        write 100 more
        output
        > . 1:101 ack 1
        write 950 more
        write 5840 fails -1
        output
        > . 101:1051 ack 1
        tick 6
        > . 1:101 ack 1
        = cwnd 1000
    )";
    establish();
    play(timedOut + R"(
        write 30
        < . 1 ack 1051
        ! sent 1050
        > P. 1051:1081 ack 1
    )");
    establish();
    play(timedOut + R"(
        close
        < . 1 ack 101
        ! sent 100
        > . 101:1051 ack 1
        > F. 1051 ack 1
    )");
}

TEST_F(TcpSendTest, ProbesAClosedWindowAndAcceptsAnAckOfTheProbe) {
    establish(0);
    play("write 100 \n output");
    for (const int wait : {3, 6, 12, 24, 48, 96, 120, 120}) {
        play("tick " + std::to_string(wait) + "\n > . 1:2 ack 1 \n < . 1 ack 1 win 0");
    }
    play(R"(
        tick 120
        > . 1:2 ack 1
        < . 1 ack 2 win 0
        ! sent 1
        tick 120
        > . 2:3 ack 1
        < . 1 ack 3 win 500
        ! sent 1
        > P. 1:101 ack 1
        < . 1 ack 101 win 500
        ! sent 98
        tick 200
    )");
}

TEST_F(TcpSendTest, OnlyTheLastSegmentKeepsSpareRoomAfterThePeerHasTakenAProbe) {
    establish(1);
    play(R"(
        write 700 more
        output
        tick 3
        > . 1:2 ack 1
        write 200 more
        < . 1 ack 2 win 1
        ! sent 1
        write 50 more
        < . 1 ack 2 win 5000
        > . 1:901 ack 1
        write 10
        < . 1 ack 901
        ! sent 899
        > P. 901:961 ack 1
    )");
}

TEST_F(TcpSendTest, DataInFlightIsSentAgainWhileMoreWaitsForTheWindow) {
    establish(1000);
    play(R"(
        write 2000
        output
        > . 1:1001 ack 1
        tick 6
        > . 1:1001 ack 1
    )");
}

TEST_F(TcpSendTest, ASmallWindowTakesALargeSegmentPieceByPieceHoweverMuchThePeerTalks) {
    establish(400);
    play(R"(
        write 1000
        output
        tick 2
        < . 1:2 ack 1 win 400
        ! recv 1
        tick 1
        > . 1:401 ack 2
        < . 2 ack 401 win 400
        ! sent 400
        tick 3
        > . 401:801 ack 2
        < . 2 ack 801 win 400
        ! sent 400
        > P. 1:1001 ack 2
    )");
}

TEST_F(TcpSendTest, DataWrittenBeforeTheHandshakeReachesAPeerWithATinyMss) {
    play(R"(
        connect
        > S 0 mss 1460
        write 250 more
        < S. 0 ack 1 mss 100
        ! connected
        > . 1 ack 1
        write 10
        tick 3
        > . 1:101 ack 1
        < . 1 ack 101
        ! sent 100
        > . 1:251 ack 1
        < . 1 ack 251
        ! sent 150
        > P. 251:261 ack 1
    )");
}

TEST_F(TcpSendTest, PiecesOfOneBufferEachFillTheQueueWhateverTheMss) {
    struct Case {
        uint16_t mss;
        const char* before;  // What the queue holds already.
        uint16_t queued;     // The data that the pieces then add, until the queue or the send buffer is full.
    };
    const Case cases[] = {
        {64, "", 16 * 64},
        {64, "write 10", 54 + 14 * 64},  // The rest of the first segment takes a buffer of its own.
        {100, "write 10 more\nwrite 30 more", 60 + 15 * 100},  // Its rest fits in its spare room.
        {1000, "write 3000", 5840 - 3000},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mss);
        startOver();
        establish();
        play("set mss " + std::to_string(test.mss) + "\n" + test.before);
        const uint16_t buffered = kTcpSendBuffer - m_pcb->snd_buf;
        const Bytes data = noise(kTcpSendBuffer);
        uint16_t added = 0;
        while (const uint16_t piece = tcp_write_piece(m_pcb)) {
            const uint16_t buffers = m_pcb->snd_queuelen;
            ASSERT_EQ(tcp_write(m_pcb, data.data() + added, piece, TCP_WRITE_FLAG_COPY), ERR_OK);
            EXPECT_LE(m_pcb->snd_queuelen, buffers + 1);
            added += piece;
        }
        EXPECT_EQ(added, test.queued);
        EXPECT_TRUE(m_pcb->snd_queuelen == kTcpSendQueueLength || m_pcb->snd_buf == 0);
        EXPECT_EQ(tcp_write(m_pcb, data.data(), 1, TCP_WRITE_FLAG_COPY), ERR_MEM) << "the queue is full";
        EXPECT_EQ(kTcpSendBuffer - m_pcb->snd_buf, buffered + added);
    }
}

TEST_F(TcpSendTest, TakesNoWindowFromOutsideOursOrWithAnAckOfUnsentData) {
    establish(1000);
    play(R"(
        write 2000
        output
        > . 1:1001 ack 1
        < . 1 ack 1002 win 9000
        < . 20000 ack 1 win 9000
        > . 1001 ack 1
        < . 0 ack 1001 win 9000
        ! sent 1000
        > . 1001 ack 1
        = snd_wnd 1000
        < . 1 ack 1001 win 1000
        > P. 1001:2001 ack 1
    )");
}

TEST_F(TcpSendTest, AcknowledgedBytesAreReportedOnce) {
    establish();
    play(R"(
        write 10
        output
        > P. 1:11 ack 1
        < . 1 ack 11
        ! sent 10
        < P 1:2
        ! recv 1 push
        < R 9000
        < S 0
        > . 11 ack 2
    )");
}

TEST_F(TcpSendTest, AcknowledgesEvenWhenTheHeapIsFull) {
    establish();
    void* wholeHeap = mem_malloc(kHeapSize - kHeapBlockHeader);
    play(R"(
        write 1 fails -1
        < . 1:11 ack 1
        ! recv 10
        fast
        > . 1 ack 11
    )");
    mem_free(wholeHeap);
}

TEST_F(TcpSendTest, KeepaliveProbesNineTimesAndThenResets) {
    establish();
    m_pcb->sock_options |= SOF_KEEPALIVE;
    m_pcb->keep_idle = 5000;
    play("tick 11 \n > . 0 ack 1 \n < . 1 ack 1 \n tick 11 \n > . 0 ack 1");
    for (int again = 0; again < 8; ++again) play("tick 150 \n > . 0 ack 1");
    play("tick 150 \n ! error abort \n > R. 1 ack 1 \n = gone");
}

}  // namespace
}  // namespace vadarovozu::test
