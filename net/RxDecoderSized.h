#pragma once

#include <cstdint>
#include <string_view>

#include "net/RxDecoder.h"

namespace vadarovozu {

/// Gathers messages that carry their own length, and sends each whole message as one packet of its output id.
///
/// A message may span any number of chunks and a chunk may hold any number of messages. A message leaves as soon as
/// its last byte has arrived. When a chunk ends inside a message, the bytes gathered so far are confirmed to the stack
/// at once, or a message longer than the receive window could never complete; its packet then tells the output so.
class TCPRxDecoderSized : public TCPRxDecoder {
public:
    static constexpr int MAX_PACKET_LENGTH = 65535;

    void decode(RxBytes data) final;
    void reset() override;

protected:
    TCPRxDecoderSized(RxPacketSink& owner, int outputId, std::string_view protocol);

    /// Takes what it can of the next bytes and answers how many that was, at least one.
    virtual int decodeInternal(const uint8_t* data, int length) = 0;

    int gathered() const { return static_cast<int>(m_message.size()); }
    const uint8_t* message() const { return m_message.data(); }
    bool lengthKnown() const { return m_total > 0; }

    /// Appends up to `wanted` of the `length` bytes at `data` and answers how many it took.
    int gather(const uint8_t* data, int length, int wanted);
    /// The message is `total` bytes long, its length field included. Throws for a length that no message can have.
    void setTotal(int64_t total, int64_t lengthField);
    /// Takes bytes up to the end of the message, and sends it if it is complete.
    int gatherRest(const uint8_t* data, int length);

    [[noreturn, gnu::cold]] void throwTooLong() const;

private:
    const int m_outputId;
    const std::string_view m_protocol;
    RxBytes m_message;
    int m_total = 0;      // 0 while the length is not known.
    int m_confirmed = 0;  // Bytes of the message confirmed to the stack already.
};

/// FIX: "8=...<SOH>9=" (12 bytes, not looked at), the decimal BodyLength up to the next SOH, then the SOH, the body
/// and the 7-byte CheckSum field.
class TCPRxDecoderSizedFIX final : public TCPRxDecoderSized {
public:
    TCPRxDecoderSizedFIX(RxPacketSink& owner, int outputId) : TCPRxDecoderSized(owner, outputId, "FIX") {}
    void reset() override;

private:
    int decodeInternal(const uint8_t* data, int length) override;
    int64_t readBodyLength() const;

    bool m_prefixDone = false;
};

/// SoupBinTCP: a 2-byte length, most significant byte first, that counts the bytes after it.
class TCPRxDecoderSizedSoupBinTCP final : public TCPRxDecoderSized {
public:
    TCPRxDecoderSizedSoupBinTCP(RxPacketSink& owner, int outputId) : TCPRxDecoderSized(owner, outputId, "SoupBinTCP") {}

private:
    int decodeInternal(const uint8_t* data, int length) override;
};

/// ETI: a 4-byte length, least significant byte first, that counts the whole message, itself included.
class TCPRxDecoderSizedETI final : public TCPRxDecoderSized {
public:
    TCPRxDecoderSizedETI(RxPacketSink& owner, int outputId) : TCPRxDecoderSized(owner, outputId, "ETI") {}

private:
    int decodeInternal(const uint8_t* data, int length) override;
};

}  // namespace vadarovozu
