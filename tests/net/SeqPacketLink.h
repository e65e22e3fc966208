#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TapNetwork.h"

namespace vadarovozu::test {

using Frame = std::vector<uint8_t>;

/// An abstract name that no other test process uses.
std::string uniqueSocketName(const std::string& purpose);

/// One end of an abstract-namespace SOCK_SEQPACKET link, as the daemon or a simulation holds it. Failures of the system
/// are thrown as `std::system_error`.
class SeqPacketLink {
public:
    /// Once more than `backlog` peers wait to be accepted, a further connect blocks until one of them is.
    static SeqPacketLink listen(const std::string& name, int backlog = 4);
    static SeqPacketLink connect(const std::string& name);

    /// The next peer of a listening end; fails the test if none comes.
    SeqPacketLink accept() const;

    void send(const Frame& frame) const;
    /// The next datagram, if one comes in time.
    std::optional<Frame> receive(std::chrono::milliseconds patience = std::chrono::milliseconds(0)) const;
    /// Waits for the next datagram, for as long as a hang would take.
    Frame awaitFrame() const;

    int descriptor() const { return *m_socket; }

private:
    explicit SeqPacketLink(int descriptor);

    std::shared_ptr<Descriptor> m_socket;
};

}  // namespace vadarovozu::test
