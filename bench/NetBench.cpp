#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "bench/Figure.h"
#include "tests/net/Daemon.h"
#include "tests/net/EchoHost.h"

namespace vadarovozu::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 5000;
constexpr std::chrono::seconds kBulkWindow(2);
constexpr size_t kBlock = 65536;
constexpr size_t kMessage = 16;
// Each takes about half of the stack's slow tick, which is when the design's answer leaves.
constexpr int kRoundTrips = 25;

struct EchoFigures {
    double bytesPerSecond;
    double medianRoundTripMicroseconds;
};

/// The echo test design serving one connection of the Linux kernel's, through velethsimd and a TAP device in a
/// network namespace of its own.
class EchoSession {
public:
    EchoSession() {
        try {
            m_network.emplace();
        } catch (const std::system_error& error) {
            throw Figure::Unavailable(std::string("needs the rights to make a network namespace and a TAP device: ") +
                                      error.what());
        }
        m_network->handOverDevice();
        m_daemon.emplace(std::vector<std::string>{"--tap", test::TapNetwork::kDeviceName, kName + "_port_ethsocket"});
        if (!m_daemon->isRunning()) throw std::runtime_error("velethsimd did not start: " + m_daemon->output());
        m_simulation.emplace("echo_design", kName);
        m_host.emplace(*m_simulation);
        m_host->bringUp(test::TapNetwork::kDevice.address, test::TapNetwork::kDevice.mac);
        m_peer.emplace();
        if (!m_host->accept(*m_peer, 3, kPort)) throw std::runtime_error("the kernel's connection was not accepted");
    }

    /// Keeps the connection full for a while, and answers the bytes that came back per second. Waits for the rest.
    double bulk() {
        const std::vector<uint8_t> block = test::noise(kBlock, 1);
        size_t sent = 0;
        size_t echoed = 0;
        std::vector<uint8_t> back;
        const auto takeEchoes = [&] {
            back.clear();
            m_peer->receive(back);
            for (const uint8_t byte : back) {
                if (byte != block[echoed++ % kBlock]) throw std::runtime_error("another byte came back than was sent");
            }
            if (m_peer->error() != 0) throw std::runtime_error("the connection failed");
        };
        const Clock::time_point start = Clock::now();
        Clock::duration elapsed{};
        while ((elapsed = Clock::now() - start) < kBulkWindow) {
            sent += m_peer->send(std::span(block).subspan(sent % kBlock));
            takeEchoes();
        }
        const double perSecond = static_cast<double>(echoed) / std::chrono::duration<double>(elapsed).count();
        if (!test::eventually([&] {
                takeEchoes();
                return echoed == sent;
            }))
            throw std::runtime_error("the last bytes did not come back");
        return perSecond;
    }

    /// Sends one small message at a time, and answers the median of the times until it is all back.
    double roundTrip() {
        std::vector<double> times;
        for (int i = 0; i < kRoundTrips; ++i) {
            const std::vector<uint8_t> message = test::noise(kMessage, static_cast<uint32_t>(i + 1));
            std::vector<uint8_t> back;
            const Clock::time_point start = Clock::now();
            size_t sent = 0;
            while (back.size() < kMessage) {
                sent += m_peer->send(std::span(message).subspan(sent));
                m_peer->receive(back);
                if (m_peer->error() != 0 || Clock::now() - start > test::kDeadline)
                    throw std::runtime_error("a message did not come back");
            }
            times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            if (back != message) throw std::runtime_error("another message came back than was sent");
        }
        std::ranges::nth_element(times, times.begin() + kRoundTrips / 2);
        return times[kRoundTrips / 2];
    }

private:
    const std::string kName = test::uniqueSimulationName();
    // In this order, so that the network goes last and the thread returns to its own namespace.
    std::optional<test::TapNetwork> m_network;
    std::optional<test::Daemon> m_daemon;
    std::optional<test::Simulation> m_simulation;
    std::optional<test::EchoHost> m_host;
    std::optional<test::KernelSocket> m_peer;
};

/// Both figures come from one session: the set-up takes longer than either measurement.
const EchoFigures& echoFigures() {
    static const std::variant<EchoFigures, std::string> measured = []() -> std::variant<EchoFigures, std::string> {
        try {
            EchoSession session;
            const double bytesPerSecond = session.bulk();
            return EchoFigures{bytesPerSecond, session.roundTrip()};
        } catch (const Figure::Unavailable& reason) {
            return reason.what();
        }
    }();
    if (const auto* reason = std::get_if<std::string>(&measured)) throw Figure::Unavailable(*reason);
    return std::get<EchoFigures>(measured);
}

const Figure kFigures[] = {
    {"net: echo design and a Linux socket, bulk echo", "MB/s", kNoTarget,
     [] { return echoFigures().bytesPerSecond / 1e6; }},
    {"net: echo design and a Linux socket, 16-byte round trip", "us, median of 25", kNoTarget,
     [] { return echoFigures().medianRoundTripMicroseconds; }},
};

}  // namespace
}  // namespace vadarovozu::bench
