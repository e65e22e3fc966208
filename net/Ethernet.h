#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/FileDescriptor.h"
#include "core/MappedElements.h"
#include "core/PullSync.h"
#include "core/PushSync.h"
#include "net/FrameGatherer.h"

namespace vadarovozu {

/// One network port of the card. Frames pulled from "tx" go to the Ethernet daemon as one datagram each, and every
/// datagram from the daemon leaves on "rx", in frame words (the 70-bit kind, whose top bit is 0).
///
/// The daemon is reached over a Unix-domain socket of kind SOCK_SEQPACKET in the abstract namespace, named
/// "<socketName1>_<socketName2>_ethsocket" and connected for the life of the block. Sending waits until the daemon
/// takes the datagram; receiving never waits. A direction that is not enabled has no port.
class Ethernet : public PushSourceSync, public PullSinkSync {
public:
    static constexpr unsigned MAC_MEM_WIDTH = 32;
    static constexpr unsigned MAC_MEM_DEPTH = 8192;
    /// The longest frame that "tx" may carry.
    static constexpr int kMaxTransmitLength = 8999;
    /// The longest datagram taken from the daemon; the rest of a longer one is lost.
    static constexpr int kMaxReceiveLength = 9000;

    /// Registers the memory "<memoryName>_MAC", which nothing reads, and connects to the daemon. Throws if it cannot.
    Ethernet(const std::string& name, const std::string& socketName1, const std::string& memoryName,
             const std::string& socketName2, bool txEnable, bool rxEnable);

    /// The block has no parameters.
    void setSimParameter(const std::string&, const std::string&) override {}
    /// Sends at most one word each way. Throws when the daemon cannot be reached or a frame is too long.
    bool runCycle() override;
    /// Drops the frames half sent on "rx" and half gathered from "tx"; the daemon stays connected.
    void reset() override;

private:
    bool transmit();
    bool receive();
    void sendFrame();

    const bool m_txEnabled;
    const bool m_rxEnabled;
    std::array<uint8_t, kMaxReceiveLength> m_received{};
    int m_receivedLength = 0;  // 0 while no frame waits to leave on "rx".
    int m_readPosition = 0;
    FrameGatherer m_transmit;
    FileDescriptor m_socket;
    t_port_number m_txInput = 0;
    t_port_number m_rxOutput = 0;
    MappedMemoryPtr m_macMemory;
    Data m_rxWord;  // Kept between words, so that a busy port allocates nothing.
};

}  // namespace vadarovozu
