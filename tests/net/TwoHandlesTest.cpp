// Two handles of the echo design in one process share the one TCP/IP stack of its library, and reach each other
// through the Ethernet daemon. Ending or resetting one, whatever its sockets do, must leave the other serving and the
// stack's pools whole.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/NetStack.h"
#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/options.h"
#include "tests/net/Daemon.h"
#include "tests/net/EchoHost.h"

namespace vadarovozu::test {
namespace {

constexpr uint16_t kPort = 5000;
/// The other handle, which the kernel never talks to.
constexpr NetworkHost kOther{{10, 0, 0, 3}, {0x02, 0x00, 10, 0, 0, 3}};
/// An address that nothing answers, so that a connect to it waits.
constexpr NetworkHost kNobody{{10, 0, 0, 9}, {0x02, 0x00, 10, 0, 0, 9}};

/// The stack inside a design's library, which the test program's own modules do not share: its calls are looked up
/// by their linkage names.
class LibraryStack {
public:
    explicit LibraryStack(const DesignLibrary& library)
        : m_lock(reinterpret_cast<NetStack::Guard (*)()>(library.symbol("_ZN10vadarovozu8NetStack4lockEv"))),
          m_take(reinterpret_cast<void* (*)(memp_t)>(library.symbol("_ZN10vadarovozu11memp_mallocENS_6memp_tE"))),
          m_give(reinterpret_cast<void (*)(memp_t, void*)>(library.symbol("_ZN10vadarovozu9memp_freeENS_6memp_tEPv"))),
          m_heapTake(reinterpret_cast<void* (*)(uint16_t)>(library.symbol("_ZN10vadarovozu10mem_mallocEt"))),
          m_heapGive(reinterpret_cast<void (*)(void*)>(library.symbol("_ZN10vadarovozu8mem_freeEPv"))) {}

    /// Names the heap and the pools that have anything handed out; empty if none has. The stack's own timeouts stand.
    std::string memoryInUse() const {
        const NetStack::Guard guard = m_lock();
        void* wholeHeap = m_heapTake(kHeapSize - kHeapBlockHeader);
        std::string report = wholeHeap ? "" : "heap; ";
        m_heapGive(wholeHeap);
        for (uint8_t pool = 0; pool < MEMP_MAX; ++pool) {
            const size_t used = elementsInUse(static_cast<memp_t>(pool));
            if (used > (pool == MEMP_SYS_TIMEOUT ? kStandingTimeouts : 0))
                report += std::to_string(used) + " of " + kPools[pool].name + "; ";
        }
        return report;
    }

private:
    static constexpr size_t kStandingTimeouts = 3;

    size_t elementsInUse(memp_t pool) const {
        std::vector<void*> taken;
        while (taken.size() <= kPools[pool].elements) {
            void* element = m_take(pool);
            if (!element) break;
            taken.push_back(element);
        }
        std::for_each(taken.rbegin(), taken.rend(), [&](void* element) { m_give(pool, element); });
        return kPools[pool].elements - taken.size();
    }

    NetStack::Guard (*const m_lock)();
    void* (*const m_take)(memp_t);
    void (*const m_give)(memp_t, void*);
    void* (*const m_heapTake)(uint16_t);
    void (*const m_heapGive)(void*);
};

/// Keeps the kernel's connection to a handle busy from a thread of its own, and checks every byte that comes back.
///
/// The daemon gives every frame to every port, so the other handle takes in all of this traffic on top of its own,
/// at one word a cycle like every handle. Traffic that went as fast as the echo comes back would therefore keep the
/// other handle's queue in the daemon full, and the daemon would drop the other handle's own frames too, whatever
/// the machine's speed. So one short message is on its way at a time, and the next leaves a pause after its echo.
class Traffic {
public:
    explicit Traffic(KernelSocket& peer)
        : m_thread([&peer, this] {
              const std::vector<uint8_t> block = noise(kBlock, 99);
              size_t sent = 0;
              std::vector<uint8_t> back;
              try {
                  while (!m_stop) {
                      const size_t at = sent % kBlock;
                      if (sent == m_echoed)
                          sent += peer.send(std::span(block).subspan(at, std::min(kMessage, kBlock - at)));
                      back.clear();
                      peer.receive(back);
                      for (const uint8_t byte : back) m_wrong += byte != block[m_echoed++ % kBlock];
                      std::this_thread::sleep_for(kPause);
                  }
              } catch (const std::system_error&) {
                  ++m_wrong;  // The connection failed, which the next check reports.
              }
          }) {}
    Traffic(const Traffic&) = delete;
    Traffic& operator=(const Traffic&) = delete;
    ~Traffic() {
        m_stop = true;
        m_thread.join();
    }

    /// Whether more comes back, and all of it right.
    bool goesOn() {
        const size_t before = m_echoed;
        return eventually([&] { return m_echoed >= before + kChecked; }) && m_wrong == 0;
    }

private:
    static constexpr size_t kMessage = 500;
    static constexpr size_t kBlock = 8 * kMessage;
    static constexpr size_t kChecked = 3 * kMessage;
    static constexpr std::chrono::milliseconds kPause{1};

    std::atomic<bool> m_stop = false;
    std::atomic<size_t> m_echoed = 0;
    std::atomic<size_t> m_wrong = 0;
    std::thread m_thread;
};

/// A handle and its host.
struct Handle {
    Handle(const std::string& name, const NetworkHost& own) : simulation("echo_design", name), host(simulation) {
        host.bringUp(own.address, own.mac);
    }

    Simulation simulation;
    EchoHost host;
};

enum class SocketState { listening, connecting, established, closing };
enum class Ending { reset, destruction };

class TwoHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        TapNetwork::openOrSkip(network);
        if (!network) return;
        network->handOverDevice();
        daemon.emplace(std::vector<std::string>{"--tap", TapNetwork::kDeviceName, kNameA + "_port_ethsocket",
                                                kNameB + "_port_ethsocket"});
        b.emplace(kNameB, TapNetwork::kDevice);
        kernel.emplace();  // In the network's namespace.
        ASSERT_TRUE(b->host.accept(*kernel, 3, kPort));
        traffic.emplace(*kernel);
    }

    /// Brings A's socket into the state, with B's socket 4 at the other end where there is one.
    void enter(SocketState state) {
        const auto port = static_cast<uint16_t>(kPort + 1);
        switch (state) {
            case SocketState::listening:
                a->host.listen(5, port);
                EXPECT_EQ(a->host.state(5), toe::stListen);
                return;
            case SocketState::connecting:
                a->host.connect(5, kNobody.address, kNobody.mac, port);
                EXPECT_EQ(a->host.state(5), toe::stConnect);
                return;
            case SocketState::established:
            case SocketState::closing:
                b->host.listen(4, port);
                EXPECT_EQ(b->host.state(4), toe::stListen);
                a->host.connect(5, TapNetwork::kDevice.address, TapNetwork::kDevice.mac, port);
                ASSERT_TRUE(a->host.becomes(5, toe::stEstablished))
                    << "A is in state " << a->host.state(5) << ", B in " << b->host.state(4);
                ASSERT_TRUE(b->host.becomes(4, toe::stEstablished));
                EXPECT_EQ(b->host.socketWord(4, toe::kPeerAddress), numberOf(kOther.address));
                if (state == SocketState::established) return;
                a->host.close(5);
                EXPECT_EQ(a->host.state(5), toe::stClosing);
                ASSERT_TRUE(b->host.becomes(4, toe::stPeerClosed));
                return;
        }
    }

    /// B goes on serving the kernel, and its socket 4 can be dropped and serve again.
    void expectBStillServes() {
        b->host.abort(4, true);
        EXPECT_EQ(b->host.state(4), toe::stIdle);
        EXPECT_TRUE(traffic->goesOn());
        EXPECT_EQ(b->host.state(3), toe::stEstablished);
        EXPECT_EQ(b->simulation.error(), "");
    }

    const std::string kNameA = uniqueSimulationName();
    const std::string kNameB = uniqueSimulationName();
    std::optional<TapNetwork> network;
    std::optional<Daemon> daemon;
    std::optional<KernelSocket> kernel;
    std::optional<Handle> a;
    std::optional<Handle> b;
    std::optional<Traffic> traffic;  // Ends first.
};

TEST_F(TwoHandlesTest, EndingOrResettingOneInAnySocketStateLeavesTheOtherServingAndThePoolsWhole) {
    if (!network) return;
    const SocketState states[] = {SocketState::listening, SocketState::connecting, SocketState::established,
                                  SocketState::closing};
    for (const Ending ending : {Ending::reset, Ending::destruction}) {
        for (const SocketState state : states) {
            SCOPED_TRACE(testing::Message()
                         << (ending == Ending::reset ? "reset" : "destroyed") << " while " << static_cast<int>(state));
            if (!a) a.emplace(kNameA, kOther);
            enter(state);
            if (ending == Ending::reset) {
                a->simulation.reset();
                EXPECT_EQ(a->host.state(5), toe::stIdle);
                a->host.bringUp(kOther.address, kOther.mac);
            } else {
                a.reset();
            }
            expectBStillServes();
        }
    }

    // A handle made again under the same name takes up where the last one ended.
    a.emplace(kNameA, kOther);
    enter(SocketState::established);
    expectBStillServes();
    EXPECT_EQ(a->simulation.error(), "");

    const LibraryStack stack(a->simulation.library);
    traffic.reset();
    a.reset();
    b.reset();
    EXPECT_EQ(stack.memoryInUse(), "");
}

TEST(FailedHandleTest, LeavesTheWholeStackToAFreshHandleAndItsPeersAreRefused) {
    std::optional<TapNetwork> network;
    TapNetwork::openOrSkip(network);
    if (!network) return;
    network->handOverDevice();
    for (const bool byItself : {false, true}) {
        SCOPED_TRACE(byItself ? "the simulation fails" : "a host call fails");
        const std::string deadName = uniqueSimulationName();
        const std::string freshName = uniqueSimulationName();
        // A simulation that fails by itself loses its daemon, and with it the link for its next frame.
        std::vector<std::string> ports{"--tap", TapNetwork::kDeviceName, freshName + "_port_ethsocket"};
        std::optional<Daemon> deadsDaemon;
        if (byItself) {
            deadsDaemon.emplace(std::vector<std::string>{deadName + "_port_ethsocket"});
        } else {
            ports.push_back(deadName + "_port_ethsocket");
        }
        const Daemon daemon(ports);

        // The library keeps the failed handle to the end of the process, as any handle in error.
        Handle dead(deadName, TapNetwork::kDevice);
        constexpr int kDeadListens = 10;
        for (int socket = 0; socket < kDeadListens; ++socket) {
            dead.host.listen(socket, static_cast<uint16_t>(kPort + socket));
        }
        if (byItself) {
            deadsDaemon->stop(SIGTERM);
            dead.host.connect(kDeadListens, kNobody.address, kNobody.mac, kPort);
            EXPECT_THAT(dead.simulation.waitForError(), ::testing::HasSubstr("Errno bad at Ethernet"));
        } else {
            EXPECT_THROW(dead.host.listen(300, kPort), std::runtime_error);
            EXPECT_THAT(dead.simulation.error(), ::testing::HasSubstr("Socket 300 cannot be opened"));
        }

        // The fresh handle takes the address that the kernel knows, and with it the dead handle's peers.
        std::optional<Handle> fresh(std::in_place, freshName, TapNetwork::kDevice);
        KernelSocket refused;
        refused.connectToDevice(kPort);
        EXPECT_TRUE(eventually([&] {
            std::vector<uint8_t> nothing;
            refused.receive(nothing);
            return refused.error() != 0;
        })) << "a connect to the dead handle's listen was left waiting";
        EXPECT_EQ(refused.error(), ECONNREFUSED);

        for (int socket = 0; socket < static_cast<int>(kPools[MEMP_TCP_PCB_LISTEN].elements); ++socket) {
            ASSERT_NO_THROW(fresh->host.listen(socket, static_cast<uint16_t>(kPort + socket))) << "listen " << socket;
        }
        KernelSocket peer;
        peer.connectToDevice(kPort + kDeadListens);
        ASSERT_TRUE(eventually([&] { return peer.isConnected(); }));
        ASSERT_TRUE(fresh->host.becomes(kDeadListens, toe::stEstablished));
        EXPECT_TRUE(echoes(peer, noise(2000, 8)));
        EXPECT_EQ(fresh->simulation.error(), "");
        peer.reset();
        fresh.reset();
    }
}

}  // namespace
}  // namespace vadarovozu::test
