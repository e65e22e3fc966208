/*
 * Turns socket operations into reads and writes of the engine's control memory, all through the
 * virtual `read` and `write` of the derived class. A socket's words are reached through one shared
 * window, so each access to them selects the socket first and leaves it selected. Opening, closing
 * and aborting fill in the socket's words, then its state or flag, and write the command word
 * last, since that write has the engine act on what stands there.
 */
#include "tests/net/ControlHost.h"

namespace vadarovozu::test {

// The first byte goes on top: 02:00:00:00:00:01 gives 0x020000 here and 0x000001 from `macLowOf`.
uint64_t macHighOf(const std::array<uint8_t, 6>& mac) {
    return uint64_t{mac[0]} << 16 | uint64_t{mac[1]} << 8 | mac[2];
}

uint64_t macLowOf(const std::array<uint8_t, 6>& mac) {
    return uint64_t{mac[3]} << 16 | uint64_t{mac[4]} << 8 | mac[5];
}

uint32_t numberOf(const std::array<uint8_t, 4>& address) {
    return uint32_t{address[0]} << 24 | uint32_t{address[1]} << 16 | uint32_t{address[2]} << 8 | address[3];
}

void ControlHost::bringUp(const std::array<uint8_t, 4>& address, const std::array<uint8_t, 6>& mac) {
    write(toe::kOwnMacLow, macLowOf(mac));
    write(toe::kOwnMacHigh, macHighOf(mac));
    write(toe::kOwnAddress, numberOf(address));
}

uint64_t ControlHost::socketWord(int socket, unsigned entry) {
    select(socket);
    return read(entry);
}

void ControlHost::setSocketWord(int socket, unsigned entry, uint64_t value) {
    select(socket);
    write(entry, value);
}

void ControlHost::listen(int socket, uint16_t port) {
    setSocketWord(socket, toe::kPorts, toe::kLocalPort.holding(port));
    setState(socket, toe::stListen);
    command(socket);
}

void ControlHost::connect(int socket, const std::array<uint8_t, 4>& address, const std::array<uint8_t, 6>& mac,
                          uint16_t port, uint16_t localPort) {
    prepareConnect(socket, address, mac, port, localPort);
    command(socket);
}

void ControlHost::prepareConnect(int socket, const std::array<uint8_t, 4>& address, const std::array<uint8_t, 6>& mac,
                                 uint16_t port, uint16_t localPort) {
    setSocketWord(socket, toe::kPorts, toe::kLocalPort.holding(localPort) | toe::kPeerPort.holding(port));
    setSocketWord(socket, toe::kPeerAddress, numberOf(address));
    // The peer's MAC is split into two and four bytes, unlike the engine's own, which is split
    // into three and three.
    setSocketWord(socket, toe::kPeerMacHigh, uint64_t{mac[0]} << 8 | mac[1]);
    setSocketWord(socket, toe::kPeerMacLow,
                  uint64_t{mac[2]} << 24 | uint64_t{mac[3]} << 16 | uint64_t{mac[4]} << 8 | mac[5]);
    setState(socket, toe::stConnect);
}

void ControlHost::close(int socket) {
    setSocketWord(socket, toe::kCloseControl, toe::kClose.holding(1));
    command(socket);
}

void ControlHost::abort(int socket, bool withReset) {
    if (withReset) {
        setSocketWord(socket, toe::kAbortControl, toe::kAbortWithReset.holding(1));
    } else {
        setState(socket, toe::stAbort);
    }
    command(socket);
}

bool ControlHost::interrupted(int socket) {
    const bool low = socket < toe::kSocketsPerStatusWord;
    const uint64_t status = read(low ? toe::kInterruptStatusLow : toe::kInterruptStatusHigh);
    return (status >> (low ? socket : socket - toe::kSocketsPerStatusWord) & 1) != 0;
}

void ControlHost::acknowledge(int socket) {
    const unsigned toggles = socket < toe::kSocketsPerStatusWord ? toe::kInterruptToggleLow : toe::kInterruptToggleHigh;
    // A change of the bit is what clears the status, so it is flipped and not set. The other bits
    // go back as read, which leaves the other sockets' interrupts alone.
    write(toggles, read(toggles) ^ (uint64_t{1} << (socket % toe::kToggleBits)));
}

}  // namespace vadarovozu::test
