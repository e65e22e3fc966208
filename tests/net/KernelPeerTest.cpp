// The offload engine against the Linux kernel's TCP, behind a TAP device in a network namespace of the test's own.

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tcpip/src/core/tcp.h"
#include "tests/net/Engine.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/support/TapNetwork.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr uint16_t kPort = 5000;

/// Gives the MSS option of the kernel's SYN another value on the way, as a router that clamps it does. The kernel
/// itself accepts no MSS below 88.
void clampMss(Bytes& frame, uint16_t mss) {
    // The Ethernet header takes 14 bytes, so the IP header starts here, and the EtherType is its
    // last two bytes, at 12.
    constexpr size_t kIp = 14;
    // Anything but TCP over IPv4 passes unchanged. The size test comes first because the two reads
    // after it reach as far as byte 23 of the frame.
    if (frame.size() < kIp + 20 || readNumber(frame, 12, 2) != 0x0800 || frame[kIp + 9] != 6) return;
    // The end comes from the IP header's total length and not from the frame's size, since
    // Ethernet may pad a short packet and padding must not enter the checksum.
    const size_t ipEnd = kIp + readNumber(frame, kIp + 2, 2);
    // The low half of the first byte counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, so TCP
    // starts at byte 34.
    const size_t tcp = kIp + (frame[kIp] & 0x0F) * 4;
    // The MSS option belongs to the handshake, so segments without SYN are left alone. A SYN with
    // ACK, the kernel's answer to a connect of the engine, is changed too.
    if (ipEnd > frame.size() || ipEnd < tcp + 20 || (frame[tcp + 13] & kSyn) == 0) return;
    // The high half of the byte counts the TCP header's words: 0xA0 gives 40 bytes, of which the
    // last 20 are options. The minimum keeps a false count from leading past the packet.
    const size_t optionsEnd = std::min(ipEnd, tcp + (frame[tcp + 12] >> 4) * 4);
    // An option's kind and length are both read below, so two bytes must be left. Kind 0 ends the
    // list.
    for (size_t at = tcp + 20; at + 1 < optionsEnd && frame[at] != 0;) {
        // Kind 1 is padding of a single byte and has no length byte to step by.
        if (frame[at] == 1) {
            ++at;
            continue;
        }
        // Kind 2 is the MSS: kind, length, then the value in two bytes at offset 2.
        if (frame[at] == 2 && at + 4 <= optionsEnd) writeNumber(frame, at + 2, mss, 2);
        // The length counts the kind and length bytes too. A step of at least 2 keeps the loop
        // moving when the length reads 0 or 1.
        at += std::max<size_t>(frame[at + 1], 2);
    }
    const auto addressAt = [&](size_t at) {
        return ip_addr_of(frame[at], frame[at + 1], frame[at + 2], frame[at + 3]);
    };
    // The TCP checksum covers the addresses and the whole segment, so it must be made anew once
    // the option differs. The segment keeps its length and the IP header is untouched, so the rest
    // of the frame remains valid.
    Bytes segment(frame.begin() + static_cast<std::ptrdiff_t>(tcp), frame.begin() + static_cast<std::ptrdiff_t>(ipEnd));
    repairTcpChecksum(addressAt(kIp + 12), addressAt(kIp + 16), segment);
    std::copy(segment.begin(), segment.end(), frame.begin() + static_cast<std::ptrdiff_t>(tcp));
}

class KernelPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        TapNetwork::openOrSkip(network);
        // Without a network no engine is made either, so nothing may use either of them after a
        // skip.
        if (!network) return;
        // The mode is read just here. A test that wants another one has to replace the engine and
        // bring it up again.
        engine.emplace(mode);
        engine->bringUp(TapNetwork::kDevice.address, TapNetwork::kDevice.mac);
    }

    /// Steps the engine and carries its frames until the condition holds.
    template <class Condition>
    bool runUntil(Condition condition) {
        // The condition runs before each step and once more after up to 200 of them, so it is
        // called many times. One with side effects must gather its results in variables outside
        // itself, as the conditions that receive or send do. If it holds at the start, no step is
        // taken.
        return eventually([&] {
            for (int i = 0; i < 200 && !condition(); ++i) {
                engine->design.step();
                for (const Bytes& frame : engine->takeSent()) network->sendToKernel(frame);
                // Takes all that the kernel has ready, since one frame sent may bring several back
                // or none.
                while (std::optional<Bytes> frame = network->receiveFromKernel()) {
                    // Just the frames from the kernel are changed, so it is the engine's stack
                    // that learns the smaller MSS and cuts its segments to it.
                    if (peerMss) clampMss(*frame, *peerMss);
                    engine->receive(*frame);
                }
            }
            return condition();
        });
    }

    /// The kernel connects to a socket that listens.
    bool accept(KernelSocket& peer, int socket, uint16_t port) {
        // The socket must listen before the kernel's SYN arrives, or the SYN would find no
        // listener and be refused.
        engine->listen(socket, port);
        peer.connectToDevice(port);
        // Both ends are asked because the kernel counts as connected once it has the SYN-ACK,
        // while the engine still waits for the ACK that follows.
        return runUntil([&] { return peer.isConnected() && engine->state(socket) == toe::stEstablished; });
    }

    /// Sends the bytes as packets of the given sizes, and waits until the kernel has them all.
    bool sendToKernel(KernelSocket& peer, int socket, const Bytes& bytes, std::initializer_list<size_t> sizes) {
        // Ends as the sum of the sizes, which must not exceed the bytes given. Just that many
        // bytes are awaited and compared.
        size_t at = 0;
        for (const size_t size : sizes) {
            engine->send(socket, ByteView(bytes).subspan(at, size));
            at += size;
        }
        Bytes arrived;
        return runUntil([&] {
                   peer.receive(arrived);
                   // Surplus bytes end the wait too, and then fail the comparison below instead of
                   // running into the time limit.
                   return arrived.size() >= at;
               }) &&
               arrived == Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    bool receiveFromKernel(KernelSocket& peer, int socket, const Bytes& bytes) {
        size_t sent = 0;
        return runUntil([&] {
                   // The kernel may take a part of what is offered, or nothing while its buffer is
                   // full. The sum marks where the next call goes on.
                   sent += peer.send(ByteView(bytes).subspan(sent));
                   return engine->received(socket).size() >= bytes.size();
               }) &&
               engine->received(socket) == bytes;
    }

    /// The MSS that the kernel's SYNs name, if not its own.
    std::optional<uint16_t> peerMss;
    TCPSync::RxMode mode = TCPSync::rxFramed;
    std::optional<TapNetwork> network;
    // Declared after the network, so it is destroyed before it.
    std::optional<Engine> engine;
};

TEST_F(KernelPeerTest, AcceptsTheKernelAndCarriesDataBothWays) {
    KernelSocket peer;
    ASSERT_TRUE(accept(peer, 3, kPort));
    // Nothing has acknowledged the socket since the listen, so the interrupt of the new connection
    // still stands.
    EXPECT_TRUE(engine->interrupted(3));
    EXPECT_EQ(engine->socketWord(3, toe::kPeerAddress), numberOf(TapNetwork::kKernel.address));
    // The kernel picks its own port for the connection, so the test can only tell that one was
    // filled in.
    EXPECT_NE(toe::kPeerPort.of(engine->socketWord(3, toe::kPorts)), 0u);

    const Bytes inward = noise(20000, 1);
    EXPECT_TRUE(receiveFromKernel(peer, 3, inward));
    // Odd sizes, one whose last word is full, and one that the stack can only take in pieces.
    const Bytes outward = noise(3 + 16 + 1460 + 9000, 2);
    EXPECT_TRUE(sendToKernel(peer, 3, outward, {3, 16, 1460, 9000}));

    // A word that claims to be first inside a packet carries on with that packet.
    const Bytes joined = noise(24, 3);
    std::vector<Data> words = socketWords(3, joined);
    // The 24 bytes make three words of eight, and this is the middle one. Were the mark obeyed,
    // the packet would break in two after its first eight bytes.
    socket_data_word::kFirst.set(words[1], 1);
    engine->txIn.feed(words);
    Bytes arrived;
    EXPECT_TRUE(runUntil([&] {
        peer.receive(arrived);
        return arrived.size() >= joined.size();
    }));
    EXPECT_EQ(arrived, joined);
    // The buffers of the received packets must have gone back to their pool by now, though the
    // connection is still open.
    EXPECT_EQ(memoryInUse().find("PBUF_POOL"), std::string::npos);
}

TEST_F(KernelPeerTest, ConnectsToTheKernel) {
    KernelSocket peer;
    peer.listen(kPort);
    engine->connect(4, TapNetwork::kKernel.address, TapNetwork::kKernel.mac, kPort, 7000);
    // Nothing has been stepped yet, so the command itself sets this state, before any frame
    // reaches the kernel.
    EXPECT_EQ(engine->state(4), toe::stConnect);
    ASSERT_TRUE(runUntil([&] { return peer.isConnected() && engine->state(4) == toe::stEstablished; }));
    EXPECT_TRUE(engine->interrupted(4));
    EXPECT_TRUE(sendToKernel(peer, 4, noise(100), {100}));
    EXPECT_TRUE(receiveFromKernel(peer, 4, noise(100, 5)));
}

TEST_F(KernelPeerTest, ClosesWhicheverSideBegins) {
    for (const bool kernelFirst : {true, false}) {
        SCOPED_TRACE(kernelFirst ? "the kernel closes first" : "the host closes first");
        KernelSocket peer;
        // Both rounds use the same socket and port, so the second also shows that a closed socket
        // can listen again.
        ASSERT_TRUE(accept(peer, 3, kPort));
        // Clears the interrupt of the handshake. The one expected below can then only come from
        // the kernel's FIN.
        engine->acknowledge(3);
        if (kernelFirst) {
            peer.shutDown();
            ASSERT_TRUE(runUntil([&] { return engine->state(3) == toe::stPeerClosed; }));
            EXPECT_TRUE(engine->interrupted(3));
            engine->close(3);
            // The peer's FIN is already in and no bytes wait for delivery, so the close has
            // nothing to wait for.
            EXPECT_EQ(engine->state(3), toe::stIdle);
        } else {
            engine->close(3);
            // With the host first, the socket stays in this state until the kernel's own FIN
            // arrives after the shutdown below.
            EXPECT_EQ(engine->state(3), toe::stClosing);
            Bytes rest;
            ASSERT_TRUE(runUntil([&] {
                peer.receive(rest);
                return peer.hasEnded();
            }));
            peer.shutDown();
            ASSERT_TRUE(runUntil([&] { return engine->state(3) == toe::stIdle; }));
        }
        EXPECT_TRUE(runUntil([&] {
            Bytes rest;
            peer.receive(rest);
            return peer.hasEnded();
        }));
        // An end of stream without an error shows that the connection closed by FIN on both sides
        // and not by a reset.
        EXPECT_EQ(peer.error(), 0);
    }
}

TEST_F(KernelPeerTest, ClosesIntoDeliveringWhileAReceiveOutputIsHalfWayThroughTheSocketsLastPacket) {
    for (const bool kernelFirst : {true, false}) {
        SCOPED_TRACE(kernelFirst ? "the kernel closes first" : "the host closes first");
        const int socket = kernelFirst ? 3 : 4;
        KernelSocket peer;
        ASSERT_TRUE(accept(peer, socket, kPort));
        // The kernels take the first word of the packet, and then nothing until the socket has closed.
        engine->rx.pauses = [this](uint64_t) { return !engine->rx.words.empty(); };
        // At eight bytes a word, 100 bytes need thirteen words. One taken leaves twelve inside the
        // engine when the close comes.
        const Bytes last = noise(100, socket);
        ASSERT_EQ(peer.send(last), last.size());
        ASSERT_TRUE(runUntil([&] { return engine->rx.words.size() == 1; }));
        if (kernelFirst) {
            peer.shutDown();
            ASSERT_TRUE(runUntil([&] { return engine->state(socket) == toe::stPeerClosed; }));
        }
        // The host's close comes while bytes of the packet are unconfirmed, so with the host first the stack resets
        // the connection rather than wait for the kernel's FIN.
        engine->close(socket);
        // The undelivered words keep the socket from going idle in either round, even after the
        // connection itself is gone.
        EXPECT_EQ(engine->state(socket), toe::stDelivering);
        if (!kernelFirst) {
            EXPECT_TRUE(runUntil([&] {
                Bytes rest;
                peer.receive(rest);
                return peer.error() == ECONNRESET;
            }));
        }

        // Lets the output run again. The rest of the packet must still come out whole after the
        // close.
        engine->rx.pauses = nullptr;
        ASSERT_TRUE(runUntil([&] { return engine->received(socket).size() == last.size(); }));
        EXPECT_EQ(engine->received(socket), last);
        EXPECT_EQ(engine->state(socket), toe::stDelivering) << "the state stays until the host writes another";
        engine->setState(socket, toe::stIdle);
    }
}

TEST_F(KernelPeerTest, ForgetsAConnectionThatTheKernelResets) {
    KernelSocket peer;
    ASSERT_TRUE(accept(peer, 3, kPort));
    // Acknowledged before the reset, so that the interrupt checked below belongs to the reset.
    engine->acknowledge(3);
    peer.reset();
    ASSERT_TRUE(runUntil([&] { return engine->state(3) == toe::stIdle; }));
    EXPECT_TRUE(engine->interrupted(3));
    engine->send(3, noise(10));
    // Packets of all sockets arrive through this one stream, so one that stayed unread would hold
    // up those behind it.
    EXPECT_TRUE(runUntil([&] { return engine->txIn.words.empty(); })) << "a packet for the closed socket is dropped";
}

TEST_F(KernelPeerTest, ResetsTheKernelOnAnAbortWithReset) {
    KernelSocket peer;
    ASSERT_TRUE(accept(peer, 3, kPort));
    // With true the peer is told by a reset. The state is idle at once, before the reset has been
    // carried to the kernel.
    engine->abort(3, true);
    EXPECT_EQ(engine->state(3), toe::stIdle);
    EXPECT_TRUE(runUntil([&] {
        Bytes rest;
        peer.receive(rest);
        return peer.error() == ECONNRESET;
    }));
}

TEST_F(KernelPeerTest, GoesIdleWhenTheKernelRefusesAConnect) {
    // Nothing listens on this port in the kernel, which therefore answers the SYN with a reset.
    engine->connect(4, TapNetwork::kKernel.address, TapNetwork::kKernel.mac, kPort);
    engine->acknowledge(4);
    ASSERT_TRUE(runUntil([&] { return engine->state(4) == toe::stIdle; }));
    EXPECT_TRUE(engine->interrupted(4));
    // A refused connect must give back all it took from the stack, down to its control block and
    // the SYN's segment.
    EXPECT_THAT(memoryInUse(), ::testing::IsEmpty());
}

TEST_F(KernelPeerTest, FailsOnlyTheConnectThatFindsEverySegmentHeldAndServesOnceTheyAreFree) {
    // Every SYN that the engine sends, for a connect or in answer to a peer, holds one of the stack's segments until
    // the handshake ends. Hosts that never answer hold all of them: the host's connects to an address where nothing
    // listens, or a sender on the network that spoofs SYNs to the sockets that listen.
    constexpr int kHolders = 16;
    constexpr std::array<uint8_t, 4> kSilent{10, 0, 0, 77};
    const ip_addr_t silent = ip_addr_of(10, 0, 0, 77);
    const ip_addr_t device = ip_addr_of(10, 0, 0, 1);
    for (const bool spoofed : {false, true}) {
        SCOPED_TRACE(spoofed ? "SYNs spoofed to sockets that listen" : "connects to an address that never answers");
        for (int i = 0; i < kHolders; ++i) {
            // The holders take sockets 20 to 35 and ports 5100 to 5115, apart from those of the
            // connect under test.
            const int socket = 20 + i;
            const auto port = static_cast<uint16_t>(kPort + 100 + i);
            if (spoofed) {
                engine->listen(socket, port);
                const TcpFields syn{.srcPort = 40000, .destPort = port, .seq = 1000, .flags = kSyn, .window = 5840};
                engine->receive(ipFrame({.src = silent, .dest = device}, tcpSegment(silent, device, syn)));
            } else {
                engine->connect(socket, kSilent, TapNetwork::kKernel.mac, port);
            }
        }
        // Every holder's SYN must be handled before the connect is tried, or a segment might still
        // be free for it.
        ASSERT_TRUE(runUntil([&] { return engine->txIn.words.empty() && engine->netIn.words.empty(); }));

        const int socket = spoofed ? 5 : 4;
        const auto port = static_cast<uint16_t>(kPort + (spoofed ? 1 : 0));
        KernelSocket peer;
        peer.listen(port);
        // The command is given apart from its preparation, so that the acknowledgement can come
        // between. After a plain connect it would also wipe the interrupt that the immediate
        // failure raises.
        engine->prepareConnect(socket, TapNetwork::kKernel.address, TapNetwork::kKernel.mac, port);
        engine->acknowledge(socket);
        engine->command(socket);
        // This holds without a single step. If the stack had more segments than there are holders,
        // the connect would go out and the check would fail.
        EXPECT_EQ(engine->state(socket), toe::stIdle) << "as if the kernel had refused it";
        EXPECT_TRUE(engine->interrupted(socket));

        // Aborting the holders frees their segments. The same socket can then connect, so the
        // failure has left nothing behind in it.
        for (int i = 0; i < kHolders; ++i) engine->abort(20 + i, false);
        engine->connect(socket, TapNetwork::kKernel.address, TapNetwork::kKernel.mac, port);
        ASSERT_TRUE(runUntil([&] { return peer.isConnected() && engine->state(socket) == toe::stEstablished; }));
        EXPECT_TRUE(sendToKernel(peer, socket, noise(3000, 8), {1460, 1540}));
        EXPECT_TRUE(receiveFromKernel(peer, socket, noise(3000, 9)));
        // Ends the connection so that the next round starts without it.
        engine->abort(socket, true);
    }
}

TEST_F(KernelPeerTest, EchoesToAPeerOfATinyMssBesideAnotherSocket) {
    // A packet of the kernels that needs more segments of the peer's MSS than a connection may queue goes in pieces.
    KernelSocket tiny;
    KernelSocket other;
    peerMss = 64;
    ASSERT_TRUE(accept(tiny, 3, kPort));
    // The MSS is settled in the handshake, so the first connection keeps 64 while the second one
    // gets the kernel's own value.
    peerMss.reset();
    ASSERT_TRUE(accept(other, 4, kPort + 1));
    const tcp_pcb* clamped =
        tcp_find([](const tcp_pcb& pcb) { return pcb.local_port == kPort && pcb.state == ESTABLISHED; });
    ASSERT_NE(clamped, nullptr);
    // Makes sure that the clamp took effect, without which the rest would pass and prove nothing.
    ASSERT_EQ(clamped->mss, 64);

    // What the kernels receive, they send back as they got it: packets of up to 1460 bytes.
    const std::array<Bytes, 2> streams{noise(20000, 1), noise(100, 2)};
    std::array<KernelSocket*, 2> peers{&tiny, &other};
    std::array<size_t, 2> sent{};
    std::array<Bytes, 2> back;
    size_t longest = 0;
    ASSERT_TRUE(runUntil([&] {
        // Each packet goes back in one piece, so its length and not the peer's MSS decides how
        // many segments it needs at once.
        for (const Packet& packet : Engine::takePackets(engine->rx)) {
            longest = std::max(longest, packet.bytes.size());
            engine->send(packet.socket, packet.bytes);
        }
        bool all = true;
        for (size_t i = 0; i < peers.size(); ++i) {
            sent[i] += peers[i]->send(ByteView(streams[i]).subspan(sent[i]));
            // The echo is read in the same loop that sends. Left unread, it would fill the
            // kernel's buffer and stall the stream.
            peers[i]->receive(back[i]);
            all = all && back[i].size() >= streams[i].size();
        }
        return all;
    }));
    // 16 * 64 is 1024 bytes, so a longer packet needs at least 17 segments at this MSS.
    EXPECT_GT(longest, 16u * 64) << "no packet needed more segments than the queue holds";
    for (size_t i = 0; i < peers.size(); ++i) EXPECT_EQ(back[i], streams[i]) << i;
}

TEST_F(KernelPeerTest, ServesSeveralSocketsAtOnceAndOnePeerPerListen) {
    std::array<KernelSocket, 3> peers;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(accept(peers[i], 10 + i, static_cast<uint16_t>(kPort + i)));
    KernelSocket late;
    // The listen on this port already has its peer, the first of the three above.
    late.connectToDevice(kPort);
    EXPECT_TRUE(runUntil([&] {
        Bytes nothing;
        late.receive(nothing);
        return late.error() != 0;
    }));
    EXPECT_EQ(late.error(), ECONNREFUSED) << "a listen takes one peer";

    std::array<Bytes, 3> streams{noise(7000, 1), noise(5000, 2), noise(3000, 3)};
    std::array<size_t, 3> sent{};
    ASSERT_TRUE(runUntil([&] {
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            // All three streams are under way together, and their different contents and lengths
            // would show bytes given to the wrong socket.
            sent[i] += peers[i].send(ByteView(streams[i]).subspan(sent[i]));
            all = all && engine->received(10 + i).size() >= streams[i].size();
        }
        return all;
    }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(engine->received(10 + i), streams[i]) << i;
}

TEST_F(KernelPeerTest, DeliversAMessageLongerThanTheReceiveWindowWhole) {
    engine.reset();
    engine.emplace(TCPSync::rxSoupBinTCP);
    engine->bringUp(TapNetwork::kDevice.address, TapNetwork::kDevice.mac);
    // Bit 0 enables the entry and the output id starts at bit 1, so this sends socket 3 to output
    // 1. It has to be written before the connection is made, since that is when the decoder is
    // chosen.
    engine->engine.getMappedMem("rx_decode")->setData(3, Data(36, 1 + (1 << 1)));
    KernelSocket peer;
    ASSERT_TRUE(accept(peer, 3, kPort));
    // The length counts the bytes after it, most significant byte first.
    Bytes messages{0x4E, 0x20};
    // The two length bytes are 0x4E20, which is 20000.
    const Bytes body = noise(20000);
    messages.insert(messages.end(), body.begin(), body.end());
    // A second message, of length 1, shows that the decoder finds the next start after the long
    // one.
    messages.insert(messages.end(), {0x00, 0x01, 0x7F});
    size_t sent = 0;
    ASSERT_TRUE(runUntil([&] {
        sent += peer.send(ByteView(messages).subspan(sent));
        // The first message is 20002 bytes with its length field and fills (20002 + 7) / 8 = 2501
        // words. The second has 3 bytes and adds one more.
        return engine->rx1.words.size() >= (20002 + 7) / 8 + 1;
    }));
    const std::vector<Packet> packets = Engine::takePackets(engine->rx1);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].bytes, Bytes(messages.begin(), messages.begin() + 20002));
    EXPECT_EQ(packets[1].bytes, Bytes(messages.begin() + 20002, messages.end()));
}

TEST_F(KernelPeerTest, EndsOnlyItsOwnSimulationWhenADecoderCannotBeMade) {
    engine.reset();
    engine.emplace(TCPSync::rxPerSocket);
    engine->bringUp(TapNetwork::kDevice.address, TapNetwork::kDevice.mac);
    AbstractMappedMemoryPtr decode = engine->engine.getMappedMem("rx_decode");
    // In this mode the entry's code, from bit 5 on, names the decoder, and 0x12 names none. The
    // error prints it in hexadecimal.
    decode->setData(3, Data(36, 1 + (0x12 << 5)));
    engine->listen(3, kPort);
    KernelSocket peer;
    peer.connectToDevice(kPort);
    // The condition never holds, so just the failure can end the wait early. It arises while the
    // handshake is being stepped.
    EXPECT_FAILS(runUntil([] { return false; }), HasSubstr("Unimplemented Rx decoder 12"));
    // The failure leaves the stack in the middle of its work, and its lists of connections must
    // still be consistent.
    EXPECT_EQ(tcp_pcbs_sane(), 1);
}

}  // namespace
}  // namespace vadarovozu::test
