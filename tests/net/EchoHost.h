#pragma once

// The host's side of the echo test design, for the tests and the benchmark that drive it through the C interface.

#include <cstdint>
#include <span>
#include <vector>

#include "tests/designs/echo/VelFile.h"
#include "tests/net/ControlHost.h"
#include "tests/support/Eventually.h"
#include "tests/support/Noise.h"
#include "tests/support/Simulation.h"
#include "tests/support/TapNetwork.h"

namespace vadarovozu::test {

/// The host of the design's engine, through the batched memory calls.
class EchoHost final : public ControlHost {
public:
    explicit EchoHost(const Simulation& simulation) : m_simulation(simulation) {}

    void write(unsigned entry, uint64_t value) override {
        m_simulation.writeMemory(static_cast<int>(tarquelsim::VelFile::kControlMemoryAddress + entry), {value});
    }
    uint64_t read(unsigned entry) override {
        return m_simulation.readMemory(static_cast<int>(tarquelsim::VelFile::kControlMemoryAddress + entry), 1)[0];
    }

    bool becomes(int socket, uint64_t code) {
        return eventually([&] { return state(socket) == code; });
    }

    /// Listens on the socket, and has the kernel's connect to the engine's address.
    bool accept(KernelSocket& peer, int socket, uint16_t port) {
        listen(socket, port);
        peer.connectToDevice(port);
        return eventually([&] { return peer.isConnected(); }) && becomes(socket, toe::stEstablished);
    }

private:
    const Simulation& m_simulation;
};

/// Sends the bytes on a connection to the design and reads them back. False if they differ or stop coming.
inline bool echoes(KernelSocket& peer, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    std::vector<uint8_t> back;
    return eventually([&] {
               sent += peer.send(std::span(bytes).subspan(sent));
               peer.receive(back);
               return back.size() >= bytes.size() || peer.error() != 0;
           }) &&
           back == bytes;
}

}  // namespace vadarovozu::test
