// A design with an offload engine on an Ethernet port, driven through the C interface, serves the Linux kernel's
// sockets through the Ethernet daemon and a TAP device. Its kernels send back whatever a socket receives.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/net/Daemon.h"
#include "tests/net/EchoHost.h"

namespace vadarovozu::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kPort = 5000;

class EchoDesignTest : public ::testing::Test {
protected:
    void SetUp() override {
        TapNetwork::openOrSkip(network);
        if (!network) return;
        network->handOverDevice();
        const std::string name = uniqueSimulationName();
        daemon.emplace(std::vector<std::string>{"--tap", TapNetwork::kDeviceName, name + "_port_ethsocket"});
        simulation.emplace("echo_design", name);
        host.emplace(*simulation);
        host->bringUp(TapNetwork::kDevice.address, TapNetwork::kDevice.mac);
    }

    std::optional<TapNetwork> network;
    std::optional<Daemon> daemon;
    std::optional<Simulation> simulation;
    std::optional<EchoHost> host;
};

TEST_F(EchoDesignTest, EchoesTheKernelsDataOnSeveralSocketsAtOnce) {
    std::array<KernelSocket, 3> peers;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(host->accept(peers[i], 3 + i, static_cast<uint16_t>(kPort + i))) << i;
        EXPECT_TRUE(host->interrupted(3 + i));
        EXPECT_EQ(host->socketWord(3 + i, toe::kPeerAddress), numberOf(TapNetwork::kKernel.address));
    }
    std::array<Bytes, 3> streams{noise(30000, 1), noise(1, 2), noise(4099, 3)};
    std::array<size_t, 3> sent{};
    std::array<Bytes, 3> back;
    ASSERT_TRUE(eventually([&] {
        bool all = true;
        for (int i = 0; i < 3; ++i) {
            sent[i] += peers[i].send(std::span(streams[i]).subspan(sent[i]));
            peers[i].receive(back[i]);
            all = all && back[i].size() >= streams[i].size();
        }
        return all;
    }));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back[i], streams[i]) << i;
}

TEST_F(EchoDesignTest, ConnectsToTheKernelAndEchoesWhatItSends) {
    KernelSocket peer;
    peer.listen(kPort);
    host->connect(7, TapNetwork::kKernel.address, TapNetwork::kKernel.mac, kPort);
    ASSERT_TRUE(eventually([&] { return peer.isConnected(); }));
    ASSERT_TRUE(host->becomes(7, toe::stEstablished));
    EXPECT_TRUE(host->interrupted(7));
    EXPECT_TRUE(echoes(peer, noise(12345, 4)));
}

TEST_F(EchoDesignTest, ClosesFromEitherSide) {
    for (const bool kernelFirst : {true, false}) {
        SCOPED_TRACE(kernelFirst ? "the kernel closes first" : "the host closes first");
        KernelSocket peer;
        ASSERT_TRUE(host->accept(peer, 3, kPort));
        EXPECT_TRUE(echoes(peer, noise(100, 5)));
        host->acknowledge(3);
        Bytes rest;
        if (kernelFirst) {
            peer.shutDown();
            ASSERT_TRUE(host->becomes(3, toe::stPeerClosed));
            EXPECT_TRUE(host->interrupted(3));
            host->close(3);
            EXPECT_EQ(host->state(3), toe::stIdle);
        } else {
            host->close(3);
            EXPECT_EQ(host->state(3), toe::stClosing);
            ASSERT_TRUE(eventually([&] {
                peer.receive(rest);
                return peer.hasEnded();
            }));
            peer.shutDown();
            ASSERT_TRUE(host->becomes(3, toe::stIdle));
        }
        EXPECT_TRUE(eventually([&] {
            peer.receive(rest);
            return peer.hasEnded();
        }));
        EXPECT_EQ(peer.error(), 0);
    }
}

TEST_F(EchoDesignTest, ResetsFromEitherSide) {
    KernelSocket first;
    ASSERT_TRUE(host->accept(first, 3, kPort));
    host->acknowledge(3);
    first.reset();
    ASSERT_TRUE(host->becomes(3, toe::stIdle));
    EXPECT_TRUE(host->interrupted(3));

    KernelSocket second;
    ASSERT_TRUE(host->accept(second, 3, kPort)) << "the socket serves again";
    EXPECT_TRUE(echoes(second, noise(50, 6)));
    host->abort(3, true);
    EXPECT_EQ(host->state(3), toe::stIdle);
    EXPECT_TRUE(eventually([&] {
        Bytes rest;
        second.receive(rest);
        return second.error() == ECONNRESET;
    }));

    // A reset of the design ends everything, and the engine comes up again with its addresses.
    KernelSocket third;
    ASSERT_TRUE(host->accept(third, 4, kPort));
    simulation->reset();
    host->bringUp(TapNetwork::kDevice.address, TapNetwork::kDevice.mac);
    KernelSocket fourth;
    ASSERT_TRUE(host->accept(fourth, 4, kPort + 1));
    EXPECT_TRUE(echoes(fourth, noise(3000, 7)));
    EXPECT_EQ(simulation->error(), "");
}

/// The process's resident memory.
size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(EchoDesignControlTest, AHostMayPollAndWriteBackTheWordsOfSocketsAcrossBothSelectorsWithoutTheirTakingMemory) {
    const std::string name = uniqueSimulationName();
    const Daemon daemon(std::vector<std::string>{name + "_port_ethsocket"});
    const Simulation simulation("echo_design", name);
    EchoHost host(simulation);
    // Made for each socket read or written, the words took some 30 kB each, and a poll of every number gigabytes. A
    // write of what a word holds already gives a socket nothing. Every host call
    // pauses the simulation, so the poll spreads fewer numbers over each selector's range. The host calls themselves
    // may leave memory behind under a sanitizer, so each poll is measured against as many calls on plain entries.
    constexpr uint64_t kNumbers = 2048;
    constexpr size_t kLimit = size_t{12} << 20;
    struct Poll {
        const char* name;
        unsigned selector;
        unsigned entry;
        uint64_t step;  // Between the numbers selected, to spread them over the selector's range.
    };
    const Poll plain{"plain entries", 0x100, 0x101, 1};
    const Poll windows[] = {
        {"the socket window", toe::kWindowSelector, toe::kSocketState, 65536 / kNumbers},
        // A negative selector shows the memory's own entries. Its two windows share the one selector.
        {"the second window", toe::kSecondWindowSelector, toe::kSecondWindowFirst, (uint64_t{1} << 31) / kNumbers + 1},
        {"the second window's other half", toe::kSecondWindowSelector, toe::kSecondWindowOtherLast,
         (uint64_t{1} << 31) / kNumbers + 3},
    };
    const auto growthOf = [&](const Poll& poll) {
        const size_t before = residentBytes();
        uint64_t nonZero = 0;
        for (uint64_t i = 0; i < kNumbers; ++i) {
            host.write(poll.selector, (i * poll.step) & 0xFFFFFFFF);
            const uint64_t word = host.read(poll.entry);
            nonZero += word != 0;
            host.write(poll.entry, word);
        }
        EXPECT_EQ(nonZero, 0U) << "a socket that nothing used reads as idle, in " << poll.name;
        return std::max(residentBytes(), before) - before;
    };
    const size_t baseline = growthOf(plain);
    for (const Poll& window : windows) {
        const size_t grown = growthOf(window);
        EXPECT_LT(grown, baseline + kLimit)
            << window.name << ": " << (grown >> 20) << " MiB, beside " << (baseline >> 20) << " MiB for plain entries";
    }

    // A write that changes a word gives the socket words of its own, which take little: those that are not 0.
    const size_t before = residentBytes();
    // Numbers between those of the poll, which a failed poll may have given words.
    const auto numberOf = [](uint64_t i) { return static_cast<int>(i * 32 + 16); };
    for (uint64_t i = 0; i < kNumbers; ++i) host.setSocketWord(numberOf(i), toe::kPorts, 5000 + i);
    const size_t grown = std::max(residentBytes(), before) - before;
    EXPECT_LT(grown, baseline + kLimit) << (grown >> 20) << " MiB, beside " << (baseline >> 20) << " MiB";
    EXPECT_EQ(host.socketWord(numberOf(7), toe::kPorts), 5007u);
    EXPECT_EQ(host.socketWord(numberOf(7) + 1, toe::kPorts), 0u);
    host.setState(1234, toe::stAbort);
    EXPECT_EQ(host.state(1234), toe::stAbort);
    EXPECT_EQ(simulation.error(), "");
}

}  // namespace
}  // namespace vadarovozu::test
