#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/ControlMap.h"
#include "net/TCPSync.h"
#include "tests/net/ControlHost.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"
#include "tests/tcpip/Packets.h"

// An offload engine between stream ends, driven by hand: the test is its host, its kernels and its network.

namespace vadarovozu::test {

// The engine and a peer on the network, as most tests have them.
constexpr std::array<uint8_t, 4> kOwnAddress{10, 0, 0, 1};
constexpr std::array<uint8_t, 6> kOwnMac{0x02, 0x00, 0x0A, 0x00, 0x00, 0x01};
constexpr std::array<uint8_t, 4> kPeerAddress{10, 0, 0, 9};
constexpr std::array<uint8_t, 6> kPeerMac{0x02, 0x00, 0x0A, 0x00, 0x00, 0x09};
inline const ip_addr_t kOwn = ip_addr_of(10, 0, 0, 1);
inline const ip_addr_t kPeer = ip_addr_of(10, 0, 0, 9);

/// A frame cut into frame words of `width` bits.
std::vector<Data> frameWords(ByteView frame, unsigned width = frame_word::kWidth);
/// Frame words put back together, one frame for each run from a start to an end.
std::vector<Bytes> framesOf(const std::vector<Data>& words);

/// A packet of one socket cut into socket data words.
std::vector<Data> socketWords(int socket, ByteView packet);

struct Packet {
    int socket;
    Bytes bytes;
    bool operator==(const Packet&) const = default;
};
std::vector<Packet> packetsOf(const std::vector<Data>& words);

/// One engine with a feeder for each input and a collector for each output. The control memory lies at address 0,
/// and the receive outputs are "rx" (id 0) and "rx1" (id 1).
class Engine final : public ControlHost {
public:
    static constexpr uint32_t kMemoryBase = 0;

    explicit Engine(TCPSync::RxMode mode = TCPSync::rxFramed, const std::string& name = "toe");

    TestDesign design;
    TCPSync& engine;
    PushFeeder& netIn;
    PushCollector& netOut;
    PushFeeder& upIn;
    PushCollector& upOut;
    PushFeeder& txIn;
    PushCollector& rx;
    PushCollector& rx1;

    TOEMappedMemory& memory() const { return *engine.getTOEMemory(); }

    /// The host's wide access to an entry.
    void write(unsigned entry, uint64_t value) override { memory().set(kMemoryBase + entry, value, 0xF, true); }
    uint64_t read(unsigned entry) override { return memory().get(kMemoryBase + entry, true); }
    /// The host's 32-bit access to the low half of an entry.
    void writeNarrow(unsigned entry, uint32_t value) { memory().set(kMemoryBase + 2 * entry, value, 0xF, false); }

    /// Sends a packet from the kernels.
    void send(int socket, ByteView bytes) { txIn.feed(socketWords(socket, bytes)); }

    /// The frames that left on "net_mac_tx" since the last call.
    std::vector<Bytes> takeSent();
    void receive(ByteView frame) { netIn.feed(frameWords(frame)); }

    /// Takes the whole packets that have arrived on an output.
    static std::vector<Packet> takePackets(PushCollector& output);
    /// All bytes that a socket has received on either output so far.
    const Bytes& received(int socket);

private:
    std::map<int, Bytes> m_received;
};

}  // namespace vadarovozu::test
