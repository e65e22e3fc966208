// A design with an offload engine on an Ethernet port, driven through the C interface, serves the Linux kernel's
// sockets through the Ethernet daemon and a TAP device. Its kernels send back whatever a socket receives.

#include <cerrno>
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

}  // namespace
}  // namespace vadarovozu::test
