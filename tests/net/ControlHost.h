#pragma once

#include <array>
#include <cstdint>

#include "net/ControlMap.h"

namespace vadarovozu::test {

/// The MAC address as the control memory holds its two halves, and an IPv4 address as a number.
uint64_t macHighOf(const std::array<uint8_t, 6>& mac);
uint64_t macLowOf(const std::array<uint8_t, 6>& mac);
uint32_t numberOf(const std::array<uint8_t, 4>& address);

/// The host of an offload engine: what it writes to the control memory to drive the sockets, through the wide
/// accesses of the derived class.
class ControlHost {
public:
    virtual void write(unsigned entry, uint64_t value) = 0;
    virtual uint64_t read(unsigned entry) = 0;

    /// Writes the engine's own addresses, which brings its interface up.
    void bringUp(const std::array<uint8_t, 4>& address, const std::array<uint8_t, 6>& mac);

    // A socket's words, through the window.
    void select(int socket) { write(toe::kWindowSelector, static_cast<uint64_t>(socket)); }
    uint64_t socketWord(int socket, unsigned entry);
    void setSocketWord(int socket, unsigned entry, uint64_t value);
    uint64_t state(int socket) { return toe::kStateCode.of(socketWord(socket, toe::kSocketState)); }
    void setState(int socket, uint64_t code) {
        setSocketWord(socket, toe::kSocketState, toe::kStateCode.holding(code));
    }
    /// Runs the command of the socket's state code and flags.
    void command(int socket) { write(toe::kCommand, toe::kCommandSocket.holding(socket) | toe::kCommandGo.holding(1)); }

    void listen(int socket, uint16_t port);
    void connect(int socket, const std::array<uint8_t, 4>& address, const std::array<uint8_t, 6>& mac, uint16_t port,
                 uint16_t localPort = 0);
    /// Writes what a connect needs, up to the command.
    void prepareConnect(int socket, const std::array<uint8_t, 4>& address, const std::array<uint8_t, 6>& mac,
                        uint16_t port, uint16_t localPort = 0);
    void close(int socket);
    void abort(int socket, bool withReset);

    /// Whether the socket's interrupt status bit is set, and clearing it by toggling.
    bool interrupted(int socket);
    void acknowledge(int socket);

protected:
    ~ControlHost() = default;
};

}  // namespace vadarovozu::test
