// Two ends of our own TCP, joined by a link that does its worst.

#include <algorithm>
#include <map>
#include <random>

#include "tcpip/src/core/tcp.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

constexpr size_t kMegabyte = 1 << 20;
constexpr uint16_t kPort = 5000;
constexpr uint64_t kStepsPerFastTick = 20;

class Dice {
public:
    explicit Dice(uint32_t seed) : m_random(seed) {}

    uint32_t below(size_t limit) { return static_cast<uint32_t>(m_random() % limit); }
    bool chance(uint32_t percent) { return below(100) < percent; }

private:
    std::mt19937 m_random;
};

/// Drops, duplicates and delays frames, each with the same probability.
class LossyLink {
public:
    LossyLink(Dice& dice, uint32_t percent) : m_dice(dice), m_percent(percent) {}

    void carry(TestInterface& from, TestInterface& to) {
        from.addNeighbour(to.ip_addr);
        from.onSend = [this, &to](const pbuf* frame) {
            if (m_dice.chance(m_percent)) return;
            for (int copies = m_dice.chance(m_percent) ? 2 : 1; copies > 0; --copies) {
                const uint64_t delay = m_dice.chance(m_percent) ? m_dice.below(3 * kStepsPerFastTick) : 0;
                m_inFlight.emplace(m_now + 1 + delay, std::pair(&to, bytesOf(frame)));
            }
        };
    }

    /// Lets time pass, and skips to the next tick if the link is empty.
    void step() {
        m_now += m_inFlight.empty() ? kStepsPerFastTick - m_now % kStepsPerFastTick : 1;
        while (!m_inFlight.empty() && m_inFlight.begin()->first <= m_now) {
            const auto [to, frame] = std::move(m_inFlight.extract(m_inFlight.begin()).mapped());
            to->receive(frame);
        }
        if (m_now % kStepsPerFastTick == 0) tcp_fasttmr();
        if (m_now % (2 * kStepsPerFastTick) == 0) tcp_slowtmr();
    }

private:
    Dice& m_dice;
    const uint32_t m_percent;
    uint64_t m_now = 0;
    std::multimap<uint64_t, std::pair<TestInterface*, Bytes>> m_inFlight;
};

/// A user that writes its stream, ends it right behind the last write, and reads until the peer has done the same.
/// Its habits depend on the dice.
class User {
public:
    User(Dice& dice, size_t size)
        : stream(noise(size, dice.below(1000) + 1)),
          m_dice(dice),
          m_longestWrite(dice.chance(50) ? kTcpSendBuffer : 700),
          m_readsSlowly(dice.chance(30)),
          m_refusalPercent(dice.chance(30) ? 10 : 0),
          m_copies(dice.chance(80)) {}

    tcp_pcb* newBlock(TestInterface& interface) {
        tcp_pcb* pcb = tcp_new();
        pcb->netif = &interface;
        tcp_arg(pcb, this);
        return pcb;
    }

    static err_t onEstablished(void* arg, tcp_pcb* pcb, err_t) {
        auto& user = *static_cast<User*>(arg);
        user.m_pcb = pcb;
        user.wasConnected = true;
        if (user.m_dice.chance(30)) pcb->set(TF_NAGLE_OFF);
        tcp_recv(pcb, [](void* self, tcp_pcb*, pbuf* p, err_t) { return static_cast<User*>(self)->receive(p); });
        tcp_err(pcb, [](void* self, err_t code) {
            static_cast<User*>(self)->error = code;
            static_cast<User*>(self)->m_pcb = nullptr;
        });
        return ERR_OK;
    }

    void work() {
        if (!m_pcb) return;
        if (m_unconfirmed > 0) confirm(m_readsSlowly ? std::min(m_dice.below(1000), m_unconfirmed) : m_unconfirmed);
        while (m_written < stream.size() && writeSome()) continue;
        if (m_written == stream.size() && !m_hasEnded) m_hasEnded = tcp_shutdown(m_pcb, false, true) == ERR_OK;
        tcp_output(m_pcb);
        letGoIfDone();
    }

    const Bytes stream;
    Bytes received;
    int endsSeen = 0;
    bool wasConnected = false;
    err_t error = ERR_OK;

private:
    bool writeSome() {
        const size_t len = std::min<size_t>(1 + m_dice.below(m_longestWrite), stream.size() - m_written);
        const uint8_t flags = m_copies ? TCP_WRITE_FLAG_COPY : 0;
        if (tcp_write(m_pcb, &stream[m_written], static_cast<uint16_t>(len), flags) != ERR_OK) return false;
        m_written += len;
        return true;
    }

    void confirm(uint32_t len) {
        m_unconfirmed -= len;
        tcp_recved(m_pcb, static_cast<uint16_t>(len));
    }

    err_t receive(pbuf* p) {
        EXPECT_EQ(endsSeen, 0);
        if (!p) {
            ++endsSeen;
            letGoIfDone();
            return ERR_OK;
        }
        if (m_dice.chance(m_refusalPercent)) return ERR_MEM;
        const Bytes data = bytesOf(PbufPtr(p).get());
        received.insert(received.end(), data.begin(), data.end());
        m_unconfirmed += static_cast<uint32_t>(data.size());
        return ERR_OK;
    }

    /// With both directions ended, the stack frees the block without notice.
    void letGoIfDone() {
        if (m_hasEnded && endsSeen > 0) m_pcb = nullptr;
    }

    Dice& m_dice;
    const uint16_t m_longestWrite;
    const bool m_readsSlowly;
    const uint32_t m_refusalPercent;
    const bool m_copies;

    tcp_pcb* m_pcb = nullptr;
    size_t m_written = 0;
    uint32_t m_unconfirmed = 0;
    bool m_hasEnded = false;
};

class LossyLinkTest : public StackTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    /// Expects that a connection that opens loses nothing. Answers whether it opened, and closed without an error.
    bool exchange(Dice& dice, uint32_t percent, size_t clientSize, size_t serverSize) {
        LossyLink link(dice, percent);
        link.carry(m_left, m_right);
        link.carry(m_right, m_left);
        m_left.mtu = dice.chance(20) ? 576 : 1500;
        User client(dice, clientSize);
        User server(dice, serverSize);

        tcp_pcb* pcb = server.newBlock(m_right);
        EXPECT_EQ(tcp_bind(pcb, nullptr, kPort), ERR_OK);
        tcp_accept(tcp_listen_with_backlog(pcb, 1), User::onEstablished);
        EXPECT_EQ(tcp_connect(client.newBlock(m_left), &m_right.ip_addr, kPort, User::onEstablished), ERR_OK);

        // Far more than any seed takes: it is here to end a run that has stalled.
        constexpr int kMostSteps = 1'000'000;
        for (int step = 0; (tcp_active_pcbs || tcp_tw_pcbs) && step < kMostSteps && !HasFailure(); ++step) {
            client.work();
            server.work();
            link.step();
        }
        if (server.wasConnected) {
            EXPECT_EQ(memoryInUse(), "");
            expectDelivered(client, server);
            expectDelivered(server, client);
        }
        closeAllConnections();
        return server.wasConnected && client.error == ERR_OK && server.error == ERR_OK;
    }

private:
    static void expectDelivered(const User& writer, const User& reader) {
        EXPECT_EQ(reader.received.size(), writer.stream.size());
        EXPECT_TRUE(reader.received == writer.stream);
        EXPECT_EQ(reader.endsSeen, 1);
    }

    TestInterface m_left{ip_addr_of(10, 0, 0, 1)};
    TestInterface m_right{ip_addr_of(10, 0, 0, 2)};
};

TEST_P(LossyLinkTest, CarriesAMegabyteEachWayAndCloses) {
    constexpr uint32_t kPercentages[] = {20, 10, 20, 3};
    Dice dice(GetParam());
    EXPECT_TRUE(exchange(dice, kPercentages[GetParam() % std::size(kPercentages)], kMegabyte, kMegabyte));
}

// Here most of the bad luck meets the opening and the closing. About once in a thousand times it outlasts the fixed
// waits of the handshake or for the last ACK, which the user is told of and which loses no byte.
TEST_P(LossyLinkTest, CarriesShortStreamsAndCloses) {
    Dice dice(GetParam());
    int mishaps = 0;
    for (int round = 0; round < 25 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const size_t clientSize = dice.below(3 * kTcpWindow);
        if (!exchange(dice, 20, clientSize, dice.below(3 * kTcpWindow))) ++mishaps;
    }
    EXPECT_LE(mishaps, 1);
}

INSTANTIATE_TEST_SUITE_P(Seed, LossyLinkTest, ::testing::Range(0U, 32U));

}  // namespace
}  // namespace vadarovozu::test
