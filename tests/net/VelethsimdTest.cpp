/*
 * Runs the Ethernet daemon as a separate program and checks its command line, its exit codes and
 * how it passes frames between ports. Most tests name their sockets with Ports, start a Daemon on
 * them, connect the ports and wait in awaitJoins before the first frame, since a frame sent
 * earlier could miss a port. Ports are either simulated Ethernet blocks or bare SeqPacketLinks,
 * and the TAP test adds the kernel as a further one.
 */
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "tests/net/Daemon.h"
#include "tests/net/EthernetPort.h"
#include "tests/support/Eventually.h"
#include "tests/support/TapNetwork.h"
#include "tests/tcpip/Packets.h"

namespace vadarovozu::test {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

/// Waits until the daemon has taken `count` ports on that socket since it started: before that, it would not pass
/// them a frame.
void awaitJoins(Daemon& daemon, const std::string& socket, size_t count) {
    // The quotes around the name keep one socket's joins from being counted for another whose name
    // merely begins the same.
    const std::string joined = "A port joined on '" + socket + "'.";
    // The count covers the daemon's whole output, so a port that joins again must be awaited with
    // 2, as 1 is already met by its first join.
    EXPECT_TRUE(eventually([&] { return occurrences(daemon.output(), joined) >= count; })) << daemon.output();
}

/// A name for each port, and the daemon listening on all of them.
struct Ports {
    explicit Ports(int count) {
        // Each name ends in a letter for its port, 'a' for the first, which tells the ports apart
        // in the daemon's output.
        for (int i = 0; i < count; ++i) names.push_back(uniqueSocketName(std::string(1, static_cast<char>('a' + i))));
        // Both vectors keep the same order: sockets[i] is where the daemon listens for the block
        // named names[i].
        for (const std::string& name : names) sockets.push_back(EthernetPort::socketName(name));
    }

    std::vector<std::string> names;    // Of the blocks.
    std::vector<std::string> sockets;  // The daemon's.
};

TEST(VelethsimdTest, ExplainsItselfAndRefusesBadCommandLines) {
    std::string output;
    EXPECT_EQ(Daemon::run({"--help"}, output), 0);
    EXPECT_THAT(output, StartsWith("Usage: velethsimd [--tap DEVICE] SOCKET_NAME...\n"));

    // The limits are tried one past the end: the device name has 16 characters, where Linux allows
    // 15 and a terminator, and the socket name has 108, where the leading zero byte of an abstract
    // address leaves 107. After "--" even "-a" and "--tap" are socket names, so the complaint
    // there is about the repeated "-a".
    const struct {
        std::vector<std::string> arguments;
        const char* complaint;
    } cases[] = {
        {{}, "no socket name given"},
        {{"--tap"}, "--tap needs a device name"},
        {{"--tap", "tap0"}, "no socket name given"},
        {{"--tap=0123456789abcdef", "a"}, "not '0123456789abcdef'"},
        {{"--tap", "a", "--tap", "b", "c"}, "only one --tap"},
        {{"--fast", "a"}, "unknown option '--fast'"},
        {{"a", "-x"}, "unknown option '-x'"},
        {{"--help=yes"}, "--help takes no value"},
        {{"--", "-a", "--tap", "-a"}, "socket name '-a' given twice"},
        {{"a", "b", "a"}, "socket name 'a' given twice"},
        {{std::string(108, 'n')}, "1 to 107 characters"},
    };
    for (const auto& c : cases) {
        // Exit code 2 stands for a bad command line; a good one that cannot be carried out ends
        // with 1, as the next test shows.
        EXPECT_EQ(Daemon::run(c.arguments, output), 2) << c.complaint;
        EXPECT_THAT(output, AllOf(StartsWith("velethsimd: "), HasSubstr(c.complaint), HasSubstr("--help")));
    }
}

TEST(VelethsimdTest, FailsWhenANameIsTaken) {
    const std::string name = uniqueSocketName("taken");
    Daemon first({name});
    std::string output;
    // The free name comes first, so the daemon has to give up although one of its sockets could be
    // opened.
    EXPECT_EQ(Daemon::run({uniqueSocketName("free"), name}, output), 1);
    EXPECT_THAT(output, AllOf(HasSubstr("listening on '" + name + "'"), HasSubstr("Address already in use")));
    EXPECT_TRUE(first.isRunning());
}

TEST(VelethsimdTest, PassesEveryFrameBetweenTwoEthernetBlocks) {
    const Ports ports(2);
    Daemon daemon(ports.sockets);
    EthernetPort a(ports.names[0]);
    EthernetPort b(ports.names[1]);
    awaitJoins(daemon, ports.sockets[0], 1);
    awaitJoins(daemon, ports.sockets[1], 1);

    // The sizes run from a single byte to 8999, well beyond the 1514 of an ordinary Ethernet
    // frame. The two directions use different seeds, so a frame that came back to its sender would
    // not pass for the answer.
    for (size_t size : {60, 1, 8, 9, 1514, 8999}) {
        const Frame there = noise(size, 1);
        a.send(there);
        EXPECT_EQ(b.awaitFrame(), there) << size;
        const Frame back = noise(size, 2);
        b.send(back);
        EXPECT_EQ(a.awaitFrame(), back) << size;
    }
    // No frame comes back to the port that sent it.
    a.send(noise(100, 3));
    // Once b has the frame, the daemon has handled it, so an echo to a would be on its way by now.
    EXPECT_EQ(b.awaitFrame(), noise(100, 3));
    // The block takes in frames only as it is stepped, so it needs these cycles before an empty
    // result means anything.
    a.step(1000);
    EXPECT_TRUE(a.takeFrames().empty());
    EXPECT_TRUE(daemon.isRunning());
}

TEST(VelethsimdTest, ForgetsAPortThatLeavesAndTakesItBackWhenItReturns) {
    const Ports ports(3);
    Daemon daemon(ports.sockets);
    EthernetPort a(ports.names[0]);
    std::optional<EthernetPort> b(std::in_place, ports.names[1]);
    EthernetPort c(ports.names[2]);
    for (const std::string& socket : ports.sockets) awaitJoins(daemon, socket, 1);

    b.reset();
    // The frame must not leave before the daemon has noticed the departure, or the test would not
    // show that it forgot the port.
    EXPECT_TRUE(eventually(
        [&] { return daemon.output().find("A port left '" + ports.sockets[1] + "'.") != std::string::npos; }));
    a.send(noise(70, 1));
    EXPECT_EQ(c.awaitFrame(), noise(70, 1));

    b.emplace(ports.names[1]);
    awaitJoins(daemon, ports.sockets[1], 2);
    c.send(noise(80, 2));
    EXPECT_EQ(b->awaitFrame(), noise(80, 2));
    // The next frame at a is the one from c; its own earlier frame never came back to it.
    EXPECT_EQ(a.awaitFrame(), noise(80, 2));
    EXPECT_TRUE(daemon.isRunning());
}

TEST(VelethsimdTest, KeepsPassingFramesWhileAPortStopsReading) {
    const Ports ports(3);
    Daemon daemon(ports.sockets);
    // Bare links let the test decide when each port reads, and the stuck one is not read until the
    // end.
    const SeqPacketLink sender = SeqPacketLink::connect(ports.sockets[0]);
    const SeqPacketLink reader = SeqPacketLink::connect(ports.sockets[1]);
    const SeqPacketLink stuck = SeqPacketLink::connect(ports.sockets[2]);
    for (const std::string& socket : ports.sockets) awaitJoins(daemon, socket, 1);

    // Far more than the socket buffers of the port that does not read can hold.
    for (int i = 0; i < 1000; ++i) {
        // A seed of its own for each frame lets the comparison notice a lost, repeated or
        // reordered one.
        const Frame frame = noise(4000, static_cast<uint32_t>(i) + 1);
        sender.send(frame);
        // Waiting for each frame before sending the next keeps the reader's own queue short, so a
        // loss here can only come from the stuck port. In all, 1000 frames of 4000 bytes make 4
        // MB.
        ASSERT_EQ(reader.awaitFrame(), frame) << i;
    }
    // What the stuck port gets is the oldest frames, whole; the rest were lost for it alone.
    EXPECT_EQ(stuck.awaitFrame(), noise(4000, 1));
    EXPECT_TRUE(daemon.isRunning());
}

TEST(VelethsimdTest, EndsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        const Ports ports(1);
        Daemon daemon(ports.sockets);
        const SeqPacketLink link = SeqPacketLink::connect(ports.sockets[0]);
        // The daemon must hold the link before the signal comes, for the check on its end below.
        awaitJoins(daemon, ports.sockets[0], 1);
        EXPECT_EQ(daemon.stop(signal), 0) << daemon.output();
        EXPECT_THAT(daemon.output(), HasSubstr(std::string("Stopped by ") + strsignal(signal) + ".\n"));
        // The port sees the end of its link.
        EXPECT_EQ(link.receive(std::chrono::milliseconds(kDeadline)), Frame{});
    }
}

/// The kernel behind the TAP device, as one more port of the daemon.
class VelethsimdTapTest : public ::testing::Test {
protected:
    void SetUp() override {
        TapNetwork::openOrSkip(network);
        if (network) network->handOverDevice();
    }

    // As a member of the fixture it outlives the daemon and the sockets, which are locals of the
    // test body.
    std::optional<TapNetwork> network;
};

// The addresses are fixed, from the simulated device to the kernel; only the ports and the payload
// vary.
Bytes udpFrame(uint16_t sourcePort, uint16_t destPort, const Bytes& payload) {
    Bytes datagram;
    appendNumber(datagram, sourcePort, 2);
    appendNumber(datagram, destPort, 2);
    // The UDP length includes its own 8-byte header: 12 for "ping".
    appendNumber(datagram, static_cast<uint32_t>(8 + payload.size()), 2);
    appendNumber(datagram, 0, 2);  // No checksum, which IPv4 allows.
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    const auto us = std::bit_cast<ip_addr_t>(TapNetwork::kDevice.address);
    const auto kernel = std::bit_cast<ip_addr_t>(TapNetwork::kKernel.address);
    return ethernetFrame(std::bit_cast<eth_addr>(TapNetwork::kKernel.mac),
                         std::bit_cast<eth_addr>(TapNetwork::kDevice.mac),
                         ipPacket({.src = us, .dest = kernel, .protocol = 17}, datagram));
}

TEST_F(VelethsimdTapTest, MakesTheKernelAPortThroughTheTapDevice) {
    const Ports ports(1);
    Daemon daemon({"--tap", TapNetwork::kDeviceName, ports.sockets[0]});
    EthernetPort port(ports.names[0]);
    awaitJoins(daemon, ports.sockets[0], 1);

    const Descriptor kernel(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket");
    // The port needs htons, but the address is already an array of bytes in network order, so
    // bit_cast must leave it as it is.
    const sockaddr_in kernelAddress{AF_INET, htons(5000), std::bit_cast<in_addr>(TapNetwork::kKernel.address), {}};
    // The socket has to be bound before the frame is sent, as the kernel drops a datagram for a
    // port that nobody has open.
    ASSERT_EQ(bind(kernel, reinterpret_cast<const sockaddr*>(&kernelAddress), sizeof kernelAddress), 0);

    // From the block to the kernel.
    const Bytes ping{'p', 'i', 'n', 'g'};
    port.send(udpFrame(6000, 5000, ping));
    pollfd watched{kernel, POLLIN, 0};
    ASSERT_EQ(poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())), 1);
    uint8_t received[64];
    const ssize_t size = recv(kernel, received, sizeof received, 0);
    // A failed recv returns -1, which max turns into an empty range, so the comparison fails
    // instead of building a vector from a reversed one.
    EXPECT_EQ(Bytes(received, received + std::max<ssize_t>(size, 0)), ping);

    // From the kernel to the block, among whatever else the kernel has to say on a new link.
    const Bytes pong{'p', 'o', 'n', 'g'};
    const sockaddr_in usAddress{AF_INET, htons(6000), std::bit_cast<in_addr>(TapNetwork::kDevice.address), {}};
    ASSERT_EQ(
        sendto(kernel, pong.data(), pong.size(), 0, reinterpret_cast<const sockaddr*>(&usAddress), sizeof usAddress),
        static_cast<ssize_t>(pong.size()));
    // Its addresses point the other way from a real answer, so isPong uses only its size.
    const Bytes expected = udpFrame(5000, 6000, pong);
    // The size check comes first, as it keeps the reads below within the frame. The offsets assume
    // a 14-byte Ethernet header and a 20-byte IP header: the type is at 12, the protocol at 14 + 9
    // = 23, and the UDP ports at 34 and 36.
    auto isPong = [&](const Frame& frame) {
        // The kernel's IP header has an id and a checksum of its own, and its UDP datagram a checksum.
        return frame.size() >= expected.size() && readNumber(frame, 12, 2) == 0x0800 && frame[14 + 9] == 17 &&
               readNumber(frame, 34, 2) == 5000 && readNumber(frame, 36, 2) == 6000 &&
               Frame(frame.end() - 4, frame.end()) == pong;
    };
    EXPECT_TRUE(eventually([&] {
        // Each try steps the block once and looks through what it has taken in, passing over the
        // kernel's other frames.
        port.step();
        for (const Frame& frame : port.takeFrames()) {
            if (isPong(frame)) return true;
        }
        return false;
    }));
    EXPECT_EQ(daemon.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace vadarovozu::test
