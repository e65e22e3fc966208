// Trading messages over a real TCP connection between two offload engines of one process.

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "net/RxDecoder.h"
#include "tests/net/Engine.h"
#include "tests/net/TradingMessages.h"
#include "tests/support/Eventually.h"

namespace vadarovozu::test {
namespace {

// Sockets of both engines use this number: the server listens on it and the client connects from
// it, each in its own engine.
constexpr int kSocket = 3;
constexpr uint16_t kPort = 7000;

/// Steps both engines, and carries the frames of each to the other.
void carry(Engine& a, Engine& b) {
    // Both engines step before either is given a frame, so what one sends now reaches the other at
    // the next call at the earliest. A frame whose last word has not left yet stays in the
    // sender's collector.
    a.design.step();
    b.design.step();
    for (const Bytes& frame : a.takeSent()) b.receive(frame);
    for (const Bytes& frame : b.takeSent()) a.receive(frame);
}

TEST(DecodedStreamTest, EachMessageLeavesWholeHoweverTheSenderCutsItAndOneLongerThanTheWindowCompletes) {
    // Per-socket modes take the format from the code written to the socket's entry; the other
    // modes name it themselves and pass 0.
    const struct {
        TCPSync::RxMode mode;
        uint64_t code;
        std::vector<Bytes> messages;
    } cases[] = {
        // A window holds 5840 bytes.
        {TCPSync::rxPerSocket, rx_decode::kFIX, {fixMessage(65), fixMessage(8000), fixMessage(3)}},
        {TCPSync::rxFIX, 0, {fixMessage(1)}},
        {TCPSync::rxPerSocket, rx_decode::kSoupBinTCP, {soupBinTCPMessage(1), soupBinTCPMessage(8000)}},
        {TCPSync::rxSoupBinTCP, 0, {soupBinTCPMessage(7)}},
        {TCPSync::rxPerSocket, rx_decode::kETI, {etiMessage(4), etiMessage(8000), etiMessage(16)}},
        {TCPSync::rxETI, 0, {etiMessage(4)}},
    };
    for (const auto& c : cases) {
        Engine server(c.mode, "server");
        Engine client(TCPSync::rxFramed, "client");
        // Output id 1 is "rx1", so the messages are awaited there and "rx" has to stay empty.
        server.engine.getMappedMem("rx_decode")
            ->setData(kSocket, Data(36, rx_decode::kEnable.holding(1) | rx_decode::kOutputId.holding(1) |
                                            rx_decode::kCode.holding(c.code)));
        server.bringUp(kOwnAddress, kOwnMac);
        client.bringUp(kPeerAddress, kPeerMac);
        server.listen(kSocket, kPort);
        client.connect(kSocket, kOwnAddress, kOwnMac, kPort);
        ASSERT_TRUE(eventually([&] {
            carry(server, client);
            return server.state(kSocket) == toe::stEstablished && client.state(kSocket) == toe::stEstablished;
        }));

        // Packets of sizes that have nothing to do with the messages.
        const Bytes stream = streamOf(c.messages);
        constexpr size_t kSizes[] = {1, 7, 1460, 3000, 333, 5840};
        // The index moves on only after the body, so body and step use the same size. Packets
        // start at bytes 0, 1, 8, 1468, 4468, 4801 and 10641, as far as the stream reaches, and
        // the last is cut to what is left.
        for (size_t at = 0, i = 0; at < stream.size(); at += kSizes[i++ % std::size(kSizes)]) {
            const size_t size = std::min(kSizes[i % std::size(kSizes)], stream.size() - at);
            client.send(kSocket, ByteView(stream).subspan(at, size));
        }

        std::vector<Packet> arrived;
        const bool complete = eventually([&] {
            carry(server, client);
            // Taking packets removes them from the collector, so they are gathered across calls. A
            // message that left in two packets would count twice and fail the comparisons below.
            for (Packet& packet : Engine::takePackets(server.rx1)) arrived.push_back(std::move(packet));
            return arrived.size() >= c.messages.size();
        });
        ASSERT_TRUE(complete) << "mode " << c.mode << ": " << arrived.size() << " messages arrived";
        ASSERT_EQ(arrived.size(), c.messages.size());
        for (size_t i = 0; i < arrived.size(); ++i) {
            EXPECT_EQ(arrived[i].socket, kSocket);
            EXPECT_EQ(arrived[i].bytes, c.messages[i]) << "mode " << c.mode << ", message " << i;
        }
        // This looks at words rather than packets, so even an unfinished packet on the wrong
        // output fails.
        EXPECT_TRUE(server.rx.words.empty());
    }
}

}  // namespace
}  // namespace vadarovozu::test
