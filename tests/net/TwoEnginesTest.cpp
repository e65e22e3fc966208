// Two offload engines on the one stack of the process, each stepped by a thread of its own, as two simulations are.

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/NetStack.h"
#include "tcpip/src/core/tcp.h"
#include "tests/net/Engine.h"
#include "tests/support/Eventually.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

constexpr std::array<uint8_t, 4> kAddressB{10, 0, 0, 2};
constexpr std::array<uint8_t, 6> kMacB{0x02, 0x00, 0x0A, 0x00, 0x00, 0x02};
constexpr uint16_t kPort = 5000;

/// Frames on their way from one engine to the other.
class Wire {
public:
    void put(std::vector<Bytes> frames) {
        const std::scoped_lock lock(m_mutex);
        for (Bytes& frame : frames) m_frames.push_back(std::move(frame));
    }

    std::deque<Bytes> take() {
        const std::scoped_lock lock(m_mutex);
        return std::exchange(m_frames, {});
    }

private:
    std::mutex m_mutex;
    std::deque<Bytes> m_frames;
};

void stepAndCarry(Engine& engine, Wire& out, Wire& in) {
    engine.design.step();
    out.put(engine.takeSent());
    for (const Bytes& frame : in.take()) engine.receive(frame);
}

/// Engine B, whose kernels send back what each socket receives, on a thread of its own.
class EchoThread {
public:
    EchoThread(Engine& engine, Wire& out, Wire& in)
        : m_thread([&engine, &out, &in, this] {
              while (!m_stop) {
                  stepAndCarry(engine, out, in);
                  for (const Packet& packet : Engine::takePackets(engine.rx)) engine.send(packet.socket, packet.bytes);
              }
          }) {}
    ~EchoThread() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

class TwoEnginesTest : public ::testing::Test {
protected:
    /// Connects A's socket to B's listener and has B echo what A sends, both running.
    bool echoes(int socket, const Bytes& bytes) {
        a->connect(socket, kAddressB, kMacB, kPort);
        if (!runA([&] { return a->state(socket) == toe::stEstablished; })) return false;
        for (size_t at = 0; at < bytes.size(); at += 1000) {
            a->send(socket, ByteView(bytes).subspan(at, std::min<size_t>(1000, bytes.size() - at)));
        }
        return runA([&] { return a->received(socket).size() >= bytes.size(); }) && a->received(socket) == bytes;
    }

    template <class Condition>
    bool runA(Condition condition) {
        return eventually([&] {
            for (int i = 0; i < 100 && !condition(); ++i) stepAndCarry(*a, toB, toA);
            return condition();
        });
    }

    Wire toA;
    Wire toB;
    std::optional<Engine> a;
    std::optional<Engine> b;
};

TEST_F(TwoEnginesTest, TalkFromTwoThreadsAndSurviveEachOthersResetAndEnd) {
    a.emplace(TCPSync::rxFramed, "a");
    b.emplace(TCPSync::rxFramed, "b");
    a->bringUp(kOwnAddress, kOwnMac);
    b->bringUp(kAddressB, kMacB);
    for (const int socket : {3, 4}) b->listen(socket, static_cast<uint16_t>(kPort + socket - 3));
    {
        const EchoThread echo(*b, toA, toB);
        ASSERT_TRUE(echoes(3, noise(20000, 1)));

        // A reset in the middle of a transfer: B goes on, and A can start again.
        a->send(3, noise(3000, 2));
        a->design.step(50);
        a->design.reset();
        a->bringUp(kOwnAddress, kOwnMac);
        a->setSocketWord(4, toe::kPorts, 0);
        a->connect(4, kAddressB, kMacB, static_cast<uint16_t>(kPort + 1));
        EXPECT_TRUE(runA([&] { return a->state(4) == toe::stEstablished; }));
        a->send(4, noise(5000, 3));
        EXPECT_TRUE(runA([&] { return a->received(4).size() >= 5000; }));
        EXPECT_EQ(a->received(4), noise(5000, 3));

        // And the end of A, in the middle of another.
        a->send(4, noise(3000, 4));
        a->design.step(50);
        a.reset();
    }
    const NetStack::Guard guard = NetStack::lock();
    b.reset();
    forgetNeighboursAndFragments();
    EXPECT_EQ(tcp_find([](const tcp_pcb&) { return true; }), nullptr);
    EXPECT_THAT(memoryInUse(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vadarovozu::test
