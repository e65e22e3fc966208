// The offload engine's control memory and socket commands, with the stack's own lists as the witness.

#include <algorithm>
#include <array>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/tcp.h"
#include "tests/net/Engine.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr uint16_t kPort = 5000;
constexpr uint16_t kPeerPort = 40000;

// Walks one list through `next`, so an empty list, whose head is null, counts zero. Blocks in
// other states are passed over.
size_t blocksIn(tcp_pcb* list, tcp_state state) {
    size_t count = 0;
    for (; list; list = list->next) count += list->state == state ? 1 : 0;
    return count;
}

// Counts across all of the stack's lists whatever the state, so that a block left behind shows up
// even when it sits in a list that the test did not expect.
size_t allBlocks() {
    size_t count = 0;
    for (tcp_pcb** list : tcp_pcb_lists) {
        for (tcp_pcb* pcb = *list; pcb; pcb = pcb->next) ++count;
    }
    return count;
}

Bytes segmentFromPeer(const TcpFields& fields) {
    return ipFrame({.src = kPeer, .dest = kOwn}, tcpSegment(kPeer, kOwn, fields));
}

// The engine starts without addresses. Tests that need a working interface call `up()` themselves,
// because others check what happens before or while the addresses arrive.
class ControlMemoryTest : public ::testing::Test {
protected:
    void up() { engine.bringUp(kOwnAddress, kOwnMac); }

    /// Plays a peer that connects to a socket that listens, and answers the numbers it will use next. The peer's SYN
    /// carries `options`.
    TcpFields acceptPeer(int socket, uint16_t peerPort, const Bytes& options = {}) {
        engine.listen(socket, kPort);
        engine.receive(segmentFromPeer(
            {.srcPort = peerPort, .destPort = kPort, .seq = 1000, .flags = kSyn, .window = 5840, .options = options}));
        settle();
        const std::vector<Bytes> sent = engine.takeSent();
        EXPECT_EQ(sent.size(), 1u);
        // The expectation above does not end the test when it fails, so an empty list must not
        // reach `back()`.
        const TcpFields synAck = sent.empty() ? TcpFields{} : tcpFieldsOf(sent.back());
        // A SYN takes one sequence number on either side: the peer goes on at 1000 + 1 and
        // acknowledges one past the number of the engine's SYN.
        TcpFields next{
            .srcPort = peerPort, .destPort = kPort, .seq = 1001, .ack = synAck.seq + 1, .flags = kAck, .window = 5840};
        engine.receive(segmentFromPeer(next));
        settle();
        EXPECT_EQ(engine.state(socket), toe::stEstablished);
        return next;
    }

    /// Lets the engine take and send what waits.
    void settle() { engine.design.step(300); }

    Engine engine;
};

TEST_F(ControlMemoryTest, BringsTheInterfaceUpAtTheWriteThatCompletesTheAddresses) {
    const std::array<std::pair<unsigned, uint64_t>, 3> writes{{
        {toe::kOwnMacLow, macLowOf(kOwnMac)},
        {toe::kOwnMacHigh, macHighOf(kOwnMac)},
        {toe::kOwnAddress, numberOf(kOwnAddress)},
    }};
    // Has to start sorted: `next_permutation` then goes through all six orders before it returns
    // false.
    std::array<int, 3> order{0, 1, 2};
    do {
        Engine fresh;
        for (size_t i = 0; i < order.size(); ++i) {
            // Runs before each of the three writes, the last included, so no interface may exist
            // yet. The check after the loop sees the third write take effect.
            EXPECT_EQ(fresh.engine.getInterface() != nullptr, i == order.size()) << i;
            fresh.write(writes[order[i]].first, writes[order[i]].second);
        }
        ASSERT_NE(fresh.engine.getInterface(), nullptr);
        EXPECT_THAT(std::span(fresh.engine.getInterface()->hwaddr), ::testing::ElementsAreArray(kOwnMac));
        EXPECT_EQ(fresh.engine.getInterface()->ip_addr, kOwn);
    } while (std::next_permutation(order.begin(), order.end()));

    // Bits above a MAC half's 24 do not count.
    engine.write(toe::kOwnMacLow, uint64_t{1} << 24);
    engine.write(toe::kOwnMacHigh, macHighOf(kOwnMac));
    engine.write(toe::kOwnAddress, numberOf(kOwnAddress));
    // The other two entries are complete, so only the low half, which counts as zero without bit
    // 24, keeps the interface down.
    EXPECT_EQ(engine.engine.getInterface(), nullptr);
}

TEST_F(ControlMemoryTest, RunsACommandWrittenBeforeTheAddressesWhenTheyComplete) {
    // The command finds no interface and stays pending, which shows in its go bit. The write that
    // completes the addresses runs it and clears the bit, with no second command from the host.
    engine.listen(3, kPort);
    EXPECT_EQ(toe::kCommandGo.of(engine.read(toe::kCommand)), 1u);
    EXPECT_EQ(blocksIn(tcp_listen_pcbs, LISTEN), 0u);
    up();
    EXPECT_EQ(toe::kCommandGo.of(engine.read(toe::kCommand)), 0u);
    EXPECT_TRUE(engine.engine.getConnection(3).simIsListening());
    EXPECT_EQ(tcp_listen_pcbs->local_port, kPort);
}

TEST_F(ControlMemoryTest, RaisesAnInterruptOnEveryStateChangeAndClearsItByAToggle) {
    // One socket for each status word: 3 has bit 3 of the low word, and 37 has bit 37 - 32 = 5 of
    // the high one.
    for (const int socket : {3, 37}) {
        engine.setState(socket, toe::stEstablished);
        EXPECT_TRUE(engine.interrupted(socket)) << socket;
        engine.setState(socket, toe::stEstablished);
        const unsigned toggles = socket < 32 ? toe::kInterruptToggleLow : toe::kInterruptToggleHigh;
        // A narrow write only stores the toggles.
        engine.writeNarrow(toggles, 1u << (socket % 32));
        EXPECT_TRUE(engine.interrupted(socket)) << socket;
        // The narrow write left a 1 in the socket's toggle bit, so this wide write of 0 changes
        // it, and the change clears the status.
        engine.write(toggles, 0);
        EXPECT_FALSE(engine.interrupted(socket)) << socket;
        engine.setState(socket, toe::stEstablished);
        EXPECT_FALSE(engine.interrupted(socket)) << "the same code again " << socket;
    }
    // A word has 36 bits, so the high one ends at socket 32 + 35 = 67. A state change of socket 70
    // must not spill into another socket's bit.
    engine.setState(70, toe::stEstablished);
    EXPECT_EQ(engine.read(toe::kInterruptStatusHigh), 0u) << "no socket above 67 has a bit";
}

TEST_F(ControlMemoryTest, ShowsTheSelectedSocketsWordsInBothWindows) {
    EXPECT_EQ(engine.socketWord(9, toe::kPorts), 0u);
    engine.setSocketWord(9, toe::kPorts, 0x12345678);
    // The second window has a selector of its own, so the two windows can show different sockets
    // at the same time.
    engine.write(toe::kSecondWindowSelector, 9);
    engine.write(toe::kSecondWindowFirst, 0xABC);
    EXPECT_EQ(engine.socketWord(4, toe::kPorts), 0u);
    engine.write(toe::kSecondWindowSelector, 4);
    EXPECT_EQ(engine.read(toe::kSecondWindowFirst), 0u);
    engine.write(toe::kSecondWindowSelector, 9);
    EXPECT_EQ(engine.read(toe::kSecondWindowFirst), 0xABCu);
    // The windows show different words of a socket: the 0xABC written through the second has left
    // the ports of socket 9 as they were.
    EXPECT_EQ(engine.memory().getConnectionData(9, toe::kPorts).toUInt64(), 0x12345678u);

    // Narrow words: the low 32 bits, then the top four.
    engine.select(9);
    // A wide entry takes two narrow addresses: twice its number for the low 32 bits, and one more
    // for the top four, which lie in the first byte.
    engine.memory().set(Engine::kMemoryBase + 2 * toe::kPorts + 1, 0xF, 0x1, false);
    EXPECT_EQ(engine.read(toe::kPorts), 0xF12345678u);
    EXPECT_EQ(engine.memory().get(Engine::kMemoryBase + 2 * toe::kPorts, false), 0x12345678u);
    // The byte mask 0x2 lets through bits 8 to 15 alone: 0x12345678 becomes 0x1234FF78, and the F
    // in the top four bits stays.
    engine.memory().set(Engine::kMemoryBase + 2 * toe::kPorts, 0xFFFFFFFF, 0x2, false);
    EXPECT_EQ(engine.read(toe::kPorts), 0xF1234FF78u);
}

TEST_F(ControlMemoryTest, GivesWordsOnlyToASocketWhoseWordAWriteChanges) {
    TOEMappedMemory& memory = engine.memory();
    // Each writes a socket's word as it stands, a new number each time, through either window and from either side.
    const std::function<void(int)> keeping[] = {
        [&](int socket) { engine.setState(socket, toe::stIdle); },
        [&](int socket) {
            engine.select(socket);
            memory.set(Engine::kMemoryBase + 2 * toe::kPorts + 1, 0xF, 0x0, false);  // no byte selected
            memory.set(Engine::kMemoryBase + 2 * toe::kPeerAddress, 0, 0xF, false);
        },
        [&](int socket) {
            engine.write(toe::kSecondWindowSelector, static_cast<uint64_t>(socket) << 16);
            engine.write(toe::kSecondWindowFirst, 0);
            engine.write(toe::kSecondWindowOtherLast, 0);
        },
        [&](int socket) {
            engine.select(socket);
            memory.setData(toe::kCloseControl, Data(toe::kWidth));
            memory.setConnectionData(socket + 1, toe::kAbortControl, Data(toe::kWidth));
        },
    };
    // The first numbers have interrupt bits, which no write of a state as it stands may raise.
    int socket = 0;
    for (const auto& write : keeping) {
        // Takes the even numbers from 2 to 400, so that the `socket + 1` of the last writer is an
        // odd number that nothing has used before.
        for (int i = 0; i < 50; ++i) write(socket += 2);
    }
    EXPECT_EQ(memory.countConnectionData(), 0u);
    EXPECT_EQ(engine.read(toe::kInterruptStatusLow), 0u);
    EXPECT_EQ(engine.read(toe::kInterruptStatusHigh), 0u);

    // A word that was never written reads as zero, so writing zero to socket 7 changes nothing,
    // and socket 9 is the only one to count.
    engine.setSocketWord(7, toe::kPorts, 0);
    engine.setSocketWord(9, toe::kPorts, 0x1234);
    EXPECT_EQ(memory.countConnectionData(), 1u);
    EXPECT_EQ(engine.socketWord(9, toe::kPorts), 0x1234u);
    // Here zero does change a word, so it has to be stored and not skipped as it was for socket 7.
    engine.setSocketWord(9, toe::kPorts, 0);
    EXPECT_EQ(engine.socketWord(9, toe::kPorts), 0u);
}

TEST_F(ControlMemoryTest, RefusesBadAccesses) {
    TCPSync unplaced("unplaced", TCPSync::rxFramed);
    EXPECT_FAILS(unplaced.getTOEMemory()->get(0, true), "attempt to read mapped memory with no address");
    EXPECT_FAILS(unplaced.getTOEMemory()->set(0, 0, 0xF, true), "attempt to set mapped memory with no address");
    EXPECT_FAILS(engine.memory().getData(16384), "Tried to access out-range mapped memory element 16384");
    EXPECT_FAILS(engine.memory().setData(5, Data(32)),
                 "Tried to set a mapped memory entry with a differently sized value.");
    // Through the bus, a wide read this far above the base answers zero, where `getData` throws
    // for the element.
    EXPECT_EQ(engine.memory().get(Engine::kMemoryBase + 16384, true), 0u);
}

TEST_F(ControlMemoryTest, ListensAndConnectsOnlyOnSocketsThatSocketDataCanName) {
    up();
    EXPECT_FAILS(engine.listen(256, kPort), HasSubstr("Socket 256 cannot be opened"));
    EXPECT_FAILS(engine.connect(300, kPeerAddress, kPeerMac, kPeerPort), HasSubstr("Socket 300 cannot be opened"));
    // A refused open must hold on to nothing: no control block in any list, and no element of the
    // stack's pools.
    EXPECT_EQ(allBlocks(), 0u);
    EXPECT_THAT(memoryInUse(), IsEmpty());
}

TEST_F(ControlMemoryTest, ARepeatedListenOrConnectLeavesOneControlBlock) {
    up();
    engine.listen(3, kPort);
    engine.listen(3, kPort);
    EXPECT_EQ(allBlocks(), 1u);
    // The connect takes the place of the listen on the same socket, so the listening block has to
    // go as the connecting one comes. The repeated connect likewise replaces the first, and the
    // total stays at one.
    engine.connect(3, kPeerAddress, kPeerMac, kPeerPort);
    engine.connect(3, kPeerAddress, kPeerMac, kPeerPort);
    EXPECT_EQ(blocksIn(tcp_active_pcbs, SYN_SENT), 1u);
    EXPECT_EQ(allBlocks(), 1u);
    engine.close(3);
    EXPECT_EQ(engine.state(3), toe::stIdle) << "a close while connecting";
    EXPECT_EQ(allBlocks(), 0u);
}

TEST_F(ControlMemoryTest, ClosesAndAbortsAListeningSocketAndClearsTheirBits) {
    up();
    for (const bool closes : {true, false}) {
        engine.listen(3, kPort);
        // Empties the output before the close or abort, so that the last check sees just what that
        // command sends.
        settle();
        engine.takeSent();
        closes ? engine.close(3) : engine.abort(3, true);
        EXPECT_EQ(engine.state(3), toe::stIdle) << closes;
        // The engine has to clear the flag itself once the command has run. Otherwise it would
        // still stand there at the socket's next command, which acts on state and flags alike.
        EXPECT_EQ(toe::kClose.of(engine.socketWord(3, toe::kCloseControl)), 0u);
        EXPECT_EQ(toe::kAbortWithReset.of(engine.socketWord(3, toe::kAbortControl)), 0u);
        EXPECT_EQ(allBlocks(), 0u) << closes;
        settle();
        EXPECT_THAT(engine.takeSent(), IsEmpty()) << "no reset segment for a listener";
    }
}

TEST_F(ControlMemoryTest, ThrowsForAListenWhenTheStackHasNoControlBlockLeft) {
    up();
    // Drains the pool: `tcp_new` returns null once no control block is left, which ends the loop.
    std::vector<tcp_pcb*> taken;
    while (tcp_pcb* pcb = tcp_new()) taken.push_back(pcb);
    EXPECT_FAILS(engine.listen(3, kPort),
                 HasSubstr("Socket 3 cannot listen: the network stack has no control block left"));
    for (tcp_pcb* pcb : taken) tcp_close(pcb);
    EXPECT_THAT(memoryInUse(), IsEmpty());
    // The port and the state code of the failed listen are still in the socket's words, so the
    // command alone is enough to try again.
    engine.command(3);
    EXPECT_TRUE(engine.engine.getConnection(3).simIsListening());
}

TEST_F(ControlMemoryTest, FreesTheBlockOfAFailedListenAndRunsItAgainAtTheNextEvent) {
    up();
    // Drains the pool of listening blocks and no other. The socket still gets an ordinary block
    // and binds it, and fails when that block is to become a listening one, so there is a block to
    // give back.
    std::vector<void*> taken;
    while (void* element = memp_malloc(MEMP_TCP_PCB_LISTEN)) taken.push_back(element);
    EXPECT_FAILS(engine.listen(3, kPort), HasSubstr("Socket 3 cannot listen on port 5000"));
    EXPECT_EQ(allBlocks(), 0u);
    for (void* element : taken) memp_free(MEMP_TCP_PCB_LISTEN, element);
    EXPECT_THAT(memoryInUse(), IsEmpty());

    // The go bit stays, so that any later event write runs the command again.
    engine.write(toe::kEventsSecondFirst, 0);
    EXPECT_EQ(blocksIn(tcp_listen_pcbs, LISTEN), 1u);
    engine.abort(3, false);
    EXPECT_EQ(allBlocks(), 0u);
}

TEST_F(ControlMemoryTest, FailsOnlyTheSocketOfAConnectThatTheStackCannotStart) {
    // Socket 2 connects while the pool is empty, as a refused connect it goes idle and raises its interrupt, and the
    // command is done with rather than waiting to run again.
    const auto failsToConnect = [this](memp_t starved) {
        std::vector<void*> taken;
        while (void* element = memp_malloc(starved)) taken.push_back(element);
        engine.prepareConnect(2, kPeerAddress, kPeerMac, kPeerPort + 1);
        // The change to the connect state has raised the interrupt already. Clearing it between
        // the preparation and the command makes the check below see the interrupt of the failure.
        engine.acknowledge(2);
        ::testing::internal::CaptureStdout();
        engine.command(2);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "NETSTACK error -1 on socket 2\n");
        EXPECT_EQ(engine.state(2), toe::stIdle);
        EXPECT_TRUE(engine.interrupted(2));
        EXPECT_EQ(toe::kCommandGo.of(engine.read(toe::kCommand)), 0u);
        for (void* element : taken) memp_free(starved, element);
        // An event write runs a pending command again, and by now the pool has room. That no block
        // is in SYN_SENT afterwards shows that nothing was pending.
        engine.write(toe::kEventsSecondFirst, 0);
        EXPECT_EQ(blocksIn(tcp_active_pcbs, SYN_SENT), 0u);
    };
    up();
    {
        SCOPED_TRACE("no control block, which the stack takes from an active connection if it has one");
        failsToConnect(MEMP_TCP_PCB);
    }
    // Comes after the first case on purpose: with an active connection in place, the stack could
    // take that one's control block, and the connect would not fail.
    const TcpFields next = acceptPeer(3, kPeerPort);
    {
        SCOPED_TRACE("no segment for the SYN");
        failsToConnect(MEMP_TCP_SEG);
    }

    // The other connection carries on, and the socket connects once the stack has room.
    EXPECT_EQ(engine.state(3), toe::stEstablished);
    engine.send(3, noise(10));
    std::vector<Bytes> sent;
    ASSERT_TRUE(eventually([&] {
        settle();
        sent = engine.takeSent();
        return !sent.empty();
    }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(tcpFieldsOf(sent[0]).data, noise(10));
    // `next.ack` is the number of the first byte after the handshake, so the connection has
    // neither lost nor skipped anything while the other socket failed.
    EXPECT_EQ(tcpFieldsOf(sent[0]).seq, next.ack);
    engine.connect(2, kPeerAddress, kPeerMac, kPeerPort + 1);
    EXPECT_EQ(blocksIn(tcp_active_pcbs, SYN_SENT), 1u);
    EXPECT_EQ(engine.state(2), toe::stConnect);
}

TEST_F(ControlMemoryTest, SendsInPiecesAPacketThatNeedsEverySegmentOfTheStackWhileAnotherConnectionHoldsOne) {
    // The stack's 16 segments serve every connection of the process. A connect to a host that never answers holds
    // one for minutes; a packet that the peer's MSS cuts into 16 could then never be taken whole.
    up();
    engine.connect(2, {10, 0, 0, 77}, kPeerMac, kPeerPort);
    ASSERT_EQ(blocksIn(tcp_active_pcbs, SYN_SENT), 1u);
    settle();
    engine.takeSent();
    struct Case {
        uint16_t mss;
        size_t length;
    };
    // Both lengths need 16 segments: 1460 bytes make 15 of 92 and one of 80, and 1024 bytes make
    // 16 of 64. With one held by socket 2, 15 are left at most.
    const Case cases[] = {{92, 1460}, {64, 16 * 64}};
    int socket = 3;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mss);
        const auto peerPort = static_cast<uint16_t>(kPeerPort + socket);
        // The options hold TCP's maximum segment size: kind 2, length 4, then the value with its
        // high byte first, so 92 goes as 0, 92.
        const TcpFields next =
            acceptPeer(socket, peerPort, {2, 4, static_cast<uint8_t>(test.mss >> 8), static_cast<uint8_t>(test.mss)});
        const Bytes packet = noise(test.length, socket);
        engine.send(socket, packet);
        Bytes arrived;
        std::vector<bool> pushed;
        // The limit on the rounds ends the loop if the packet never arrives whole. The comparison
        // with `packet` below then fails.
        for (int round = 0; round < 100 && arrived.size() < packet.size(); ++round) {
            settle();
            for (const Bytes& frame : engine.takeSent()) {
                const TcpFields segment = tcpFieldsOf(frame);
                if (segment.destPort != peerPort || segment.data.empty()) continue;
                // Segments must follow on without a gap or a repeat: with 184 bytes arrived, the
                // next one starts at `next.ack` + 184.
                ASSERT_EQ(segment.seq, next.ack + arrived.size());
                EXPECT_LE(segment.data.size(), test.mss);
                arrived.insert(arrived.end(), segment.data.begin(), segment.data.end());
                pushed.push_back((segment.flags & kPsh) != 0);
            }
            // Acknowledges all that has arrived so far, which lets the stack free those segments
            // and use them for the rest of the packet.
            engine.receive(segmentFromPeer({.srcPort = peerPort,
                                            .destPort = kPort,
                                            .seq = next.seq,
                                            .ack = next.ack + static_cast<uint32_t>(arrived.size()),
                                            .flags = kAck,
                                            .window = 5840}));
        }
        EXPECT_EQ(arrived, packet);
        // Only the packet's end is pushed, as when it goes whole.
        ASSERT_FALSE(pushed.empty());
        EXPECT_EQ(std::count(pushed.begin(), pushed.end(), true), 1);
        EXPECT_TRUE(pushed.back());
        ++socket;
    }
    EXPECT_EQ(engine.state(2), toe::stConnect);
}

TEST_F(ControlMemoryTest, RefusesToBindAListenToAPortThatAConnectingSocketHolds) {
    up();
    engine.connect(4, kPeerAddress, kPeerMac, kPeerPort, kPort);
    EXPECT_FAILS(engine.listen(3, kPort), HasSubstr("Cannot bind socket 3 to port 5000"));
    // The one block left is that of the connecting socket 4. The block made for the refused listen
    // has been given back.
    EXPECT_EQ(allBlocks(), 1u);
}

TEST_F(ControlMemoryTest, ListensAgainWhenItsOnlyHandshakeFails) {
    up();
    engine.listen(3, kPort);
    engine.receive(
        segmentFromPeer({.srcPort = kPeerPort, .destPort = kPort, .seq = 1000, .flags = kSyn, .window = 5840}));
    settle();
    ASSERT_EQ(engine.takeSent().size(), 1u) << "the SYN|ACK";
    EXPECT_EQ(blocksIn(tcp_active_pcbs, SYN_RCVD), 1u);
    // The SYN has used up the listening block: while its handshake is under way, the socket has
    // one block in SYN_RCVD and does not listen.
    EXPECT_EQ(blocksIn(tcp_listen_pcbs, LISTEN), 0u);

    // A close while the handshake is under way leaves nothing behind.
    engine.close(3);
    EXPECT_EQ(allBlocks(), 0u);

    engine.listen(3, kPort);
    engine.receive(
        segmentFromPeer({.srcPort = kPeerPort + 1, .destPort = kPort, .seq = 2000, .flags = kSyn, .window = 5840}));
    settle();
    // The reset carries 2001, the number right after the SYN's, because TCP ignores a reset whose
    // number lies outside the receive window.
    engine.receive(segmentFromPeer({.srcPort = kPeerPort + 1, .destPort = kPort, .seq = 2001, .flags = kRst}));
    settle();
    // The test gave no new command after the reset, so the engine itself has put the listening
    // block back.
    EXPECT_EQ(engine.state(3), toe::stListen);
    EXPECT_EQ(blocksIn(tcp_listen_pcbs, LISTEN), 1u);
    EXPECT_EQ(allBlocks(), 1u);
}

TEST_F(ControlMemoryTest, KeepsAnOldPeersFinAwayFromASocketInUseAgain) {
    up();
    TcpFields peer = acceptPeer(3, kPeerPort);
    engine.close(3);
    EXPECT_EQ(engine.state(3), toe::stClosing);
    settle();
    engine.takeSent();
    // The socket is taken into use again while the old connection still waits for its peer's FIN,
    // so for a time the stack has a block for each.
    engine.listen(3, kPort);
    peer.flags = kAck | kFin;
    peer.ack += 1;  // The engine's FIN.
    engine.receive(segmentFromPeer(peer));
    settle();
    // The end of the old connection would have made a closing socket idle. It must not touch the
    // state that now belongs to the new listen.
    EXPECT_EQ(engine.state(3), toe::stListen);
    EXPECT_TRUE(engine.engine.getConnection(3).simIsListening());
}

TEST_F(ControlMemoryTest, TriesAgainAClosingFinThatFoundNoMemory) {
    up();
    TcpFields peer = acceptPeer(3, kPeerPort);
    // Takes every segment, so the close cannot queue its FIN. The socket still goes to the closing
    // state, but nothing leaves.
    std::vector<void*> segments;
    while (void* segment = memp_malloc(MEMP_TCP_SEG)) segments.push_back(segment);
    engine.close(3);
    EXPECT_EQ(engine.state(3), toe::stClosing);
    settle();
    EXPECT_THAT(engine.takeSent(), IsEmpty());
    for (void* segment : segments) memp_free(MEMP_TCP_SEG, segment);
    // Neither a command nor a frame comes in between: the engine has to try the FIN again by
    // itself as it steps.
    settle();
    const std::vector<Bytes> sent = engine.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(tcpFieldsOf(sent[0]).flags & kFin, 0);
    // The peer's answer acknowledges the FIN and carries its own, which ends both directions at
    // once and lets the socket go idle.
    peer.flags = kAck | kFin;
    peer.ack = tcpFieldsOf(sent[0]).seq + 1;
    engine.receive(segmentFromPeer(peer));
    settle();
    EXPECT_EQ(engine.state(3), toe::stIdle);
}

TEST_F(ControlMemoryTest, ConfirmsTheBytesOfAnEarlierConnectionToNoLaterOneOfItsSocket) {
    up();
    constexpr size_t kBytes = 3000;
    // 3000 bytes are 375 whole words of eight bytes, so no word of `rx` is partly filled or shared
    // by the two packets.
    constexpr size_t kWords = kBytes / 8;
    // The kernels take the words up to this count, and then wait.
    size_t taken = 1;
    // Holds `rx` back once it has `taken` words. The lambda refers to the variable, so raising it
    // further down lets more words out.
    engine.rx.pauses = [&](uint64_t) { return engine.rx.words.size() >= taken; };
    TcpFields earlier = acceptPeer(3, kPeerPort);
    earlier.flags = kAck | kPsh;
    earlier.data = noise(kBytes, 1);
    engine.receive(segmentFromPeer(earlier));
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.rx.words.size() == 1; }));
    settle();
    // Unconfirmed bytes make the stack reset the connection, and the socket serves a new peer while the rest of the
    // earlier peer's packet is still to leave.
    engine.close(3);
    EXPECT_EQ(engine.state(3), toe::stDelivering);
    settle();
    engine.takeSent();
    TcpFields later = acceptPeer(3, kPeerPort + 1);
    later.flags = kAck | kPsh;
    later.data = noise(kBytes, 2);
    engine.receive(segmentFromPeer(later));
    // Waits until the later peer's frame is wholly inside the engine, while `rx` still has no more
    // than the first word of the earlier packet.
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netIn.words.empty(); }));
    settle();
    engine.takeSent();

    // Lets out the rest of the earlier packet and nothing of the later one. Were these bytes
    // credited to the socket's new connection, its window would open beyond `kTcpWindow` - 3000.
    taken = kWords;
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.rx.words.size() == kWords; }));
    settle();
    for (const Bytes& frame : engine.takeSent()) {
        EXPECT_LE(tcpFieldsOf(frame).window, kTcpWindow - kBytes) << "the later peer's bytes are all still unread";
    }
    taken = 2 * kWords;
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.rx.words.size() == 2 * kWords; }));
    settle();
    const std::vector<Bytes> sent = engine.takeSent();
    ASSERT_FALSE(sent.empty());
    EXPECT_GT(tcpFieldsOf(sent.back()).window, kTcpWindow - kBytes) << "it reopens as the later peer's bytes leave";
    const std::vector<Packet> packets = Engine::takePackets(engine.rx);
    // Both packets arrive whole, in order and under the same socket number, although the first
    // connection was gone before most of its bytes left.
    EXPECT_EQ(packets, (std::vector<Packet>{{3, earlier.data}, {3, later.data}}));
}

TEST_F(ControlMemoryTest, ResetsTheEngineWithoutRunningAFailedCommandAgain) {
    up();
    engine.listen(3, kPort);
    engine.connect(4, kPeerAddress, kPeerMac, kPeerPort);
    // Leaves a failed command behind, next to a listening and a connecting socket. The reset has
    // to free the blocks of those two, and would throw if it ran this command again.
    EXPECT_FAILS(engine.listen(256, kPort), HasSubstr("Socket 256"));
    engine.design.reset();
    EXPECT_EQ(engine.engine.getInterface(), nullptr);
    EXPECT_EQ(allBlocks(), 0u);
    EXPECT_THAT(memoryInUse(), IsEmpty());
    EXPECT_EQ(engine.read(toe::kIdentity), 0x120A0000u);
    EXPECT_EQ(engine.read(toe::kOwnAddress), 0u);
    EXPECT_EQ(engine.state(3), toe::stIdle);
    EXPECT_EQ(engine.socketWord(3, toe::kPorts), kPort) << "a reset keeps the sockets' words";

    engine.write(toe::kIdentity, 0);
    // Brings the identity back by itself, without a reset of the whole design.
    engine.engine.initMappedMemory();
    EXPECT_EQ(engine.read(toe::kIdentity), 0x120A0000u);
}

TEST_F(ControlMemoryTest, ForgetsAConnectionThatTheStackDrops) {
    up();
    engine.connect(2, kPeerAddress, kPeerMac, kPeerPort);
    // Clears the interrupt that the change to the connect state raised, so that the one found
    // below comes from the drop.
    engine.acknowledge(2);
    tcp_pcb* pcb = tcp_active_pcbs;
    ASSERT_NE(pcb, nullptr);
    ::testing::internal::CaptureStdout();
    // Calls the error callback by hand, in the stack's place. The block stays in the active list,
    // which is why `closeAllConnections` has to follow.
    pcb->err(pcb->arg, ERR_CONN);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "NETSTACK error -13 on socket 2\n");
    EXPECT_EQ(engine.state(2), toe::stIdle);
    EXPECT_TRUE(engine.interrupted(2));
    closeAllConnections();
    settle();
    engine.takeSent();

    // As the stack itself does it: the peer refuses.
    engine.connect(2, kPeerAddress, kPeerMac, kPeerPort);
    settle();
    const std::vector<Bytes> sent = engine.takeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The connect gave no local port, so the peer learns from the SYN which one the stack chose.
    const TcpFields syn = tcpFieldsOf(sent[0]);
    engine.acknowledge(2);
    ::testing::internal::CaptureStdout();
    // A connection in SYN_SENT accepts a reset only if it acknowledges the SYN, hence `syn.seq` +
    // 1.
    engine.receive(
        segmentFromPeer({.srcPort = kPeerPort, .destPort = syn.srcPort, .ack = syn.seq + 1, .flags = kRst | kAck}));
    settle();
    // A refusal by the peer is reported through the state and the interrupt alone, without the
    // error line printed for the drop above.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(engine.state(2), toe::stIdle);
    EXPECT_TRUE(engine.interrupted(2));
    EXPECT_EQ(allBlocks(), 0u);
}

}  // namespace
}  // namespace vadarovozu::test
