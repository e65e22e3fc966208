#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BitField.h"

// How the bytes that a connection receives become packets for the offload engine's receive outputs.

namespace vadarovozu {

class AbstractMappedMemory;

/// The bytes of one received chunk or packet. Whoever holds the vector owns them.
using RxBytes = std::vector<uint8_t>;

/// One connection's way into the offload engine, as its decoder sees it. `TCPConnection` is the one in the product.
class RxPacketSink {
public:
    /// Queue a packet on the receive output of that name or of that `addRxOutput` id; an output that was never added
    /// throws, naming it. The first `confirmed` bytes were already confirmed to the stack by `confirmReceived`; the
    /// output confirms only the others, as they leave it.
    virtual void enqueRxPacket(const std::string& name, RxBytes data, int confirmed) = 0;
    virtual void enqueRxPacket(int id, RxBytes data, int confirmed) = 0;

    /// Confirms bytes to the stack at once, which reopens the connection's receive window by that much.
    virtual void confirmReceived(int bytes) = 0;

protected:
    ~RxPacketSink() = default;
};

/// Cuts one connection's received byte stream into packets. The stack's chunks follow the segments, not the messages,
/// so a decoder must give the same packets however the stream is cut.
class TCPRxDecoder {
public:
    explicit TCPRxDecoder(RxPacketSink& owner) : m_owner(owner) {}
    TCPRxDecoder(const TCPRxDecoder&) = delete;
    TCPRxDecoder& operator=(const TCPRxDecoder&) = delete;
    virtual ~TCPRxDecoder() = default;

    /// Takes the next chunk of the stream. Throws a `SimException` for a message that cannot be framed.
    virtual void decode(RxBytes data) = 0;
    /// Forgets a message half gathered, after a close or an abort.
    virtual void reset() = 0;

protected:
    RxPacketSink& owner() const { return m_owner; }

private:
    RxPacketSink& m_owner;
};

/// Passes every chunk on as one packet of the output "rx".
class TCPRxDecoderFramed final : public TCPRxDecoder {
public:
    using TCPRxDecoder::TCPRxDecoder;
    void decode(RxBytes data) override;
    void reset() override {}
};

/// Drops what arrives without confirming it, so the peer's window stays closed: a socket that nobody reads.
class TCPRxDecoderDisabled final : public TCPRxDecoder {
public:
    using TCPRxDecoder::TCPRxDecoder;
    void decode(RxBytes) override {}
    void reset() override {}
};

/// The entry of a socket in the engine's memory "rx_decode". The code overlaps the output id in bit 5; the codes that
/// mean something have bit 0 clear, so with one of them the output id is below 16.
namespace rx_decode {
constexpr BitField kEnable{.offset = 0, .width = 1};
constexpr BitField kOutputId{.offset = 1, .width = 5};
constexpr BitField kCode{.offset = 5, .width = 31};

/// Codes of `kCode`, looked at in the per-socket mode only.
constexpr uint64_t kFIX = 0x29018C;
constexpr uint64_t kSoupBinTCP = 0x40040;
constexpr uint64_t kETI = 0x40;
}  // namespace rx_decode

/// The decoder for a connection that has just been made, by the engine's receive mode (`TCPSync::RxMode`, 0 to 4) and
/// the socket's entry of "rx_decode" (null in mode 0). Throws "Unimplemented Rx mode" or "Unimplemented Rx decoder".
std::unique_ptr<TCPRxDecoder> makeRxDecoder(RxPacketSink& connection, int mode,
                                            const AbstractMappedMemory* decodeMemory, int socket);

}  // namespace vadarovozu
