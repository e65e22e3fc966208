#include "net/RxDecoderSized.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr int kFIXPrefixLength = 12;  // "8=FIX.4.2<SOH>9=" and the like.
constexpr int kFIXTrailerLength = 8;  // The SOH after BodyLength, then "10=nnn<SOH>".
constexpr uint8_t kSOH = 0x01;
constexpr int kSoupBinTCPPrefixLength = 2;
constexpr int kETIPrefixLength = 4;

bool isBlank(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

TCPRxDecoderSized::TCPRxDecoderSized(RxPacketSink& owner, int outputId, std::string_view protocol)
    : TCPRxDecoder(owner), m_outputId(outputId), m_protocol(protocol) {}

void TCPRxDecoderSized::decode(RxBytes data) {
    const int length = static_cast<int>(data.size());
    for (int consumed = 0; consumed < length;) consumed += decodeInternal(data.data() + consumed, length - consumed);
    if (gathered() > m_confirmed) {
        owner().confirmReceived(gathered() - m_confirmed);
        m_confirmed = gathered();
    }
}

void TCPRxDecoderSized::reset() {
    m_message.clear();
    m_total = 0;
    m_confirmed = 0;
}

int TCPRxDecoderSized::gather(const uint8_t* data, int length, int wanted) {
    const int taken = std::min(length, wanted);
    if (gathered() + taken > MAX_PACKET_LENGTH) throwTooLong();
    m_message.insert(m_message.end(), data, data + taken);
    return taken;
}

void TCPRxDecoderSized::setTotal(int64_t total, int64_t lengthField) {
    if (total > MAX_PACKET_LENGTH) throwTooLong();
    if (total < gathered()) VELSIM_THROW("%1% message length %2% is too small", m_protocol, lengthField);
    m_total = static_cast<int>(total);
    m_message.reserve(m_total);
    gatherRest(nullptr, 0);
}

int TCPRxDecoderSized::gatherRest(const uint8_t* data, int length) {
    const int taken = gather(data, length, m_total - gathered());
    if (gathered() == m_total) {
        RxBytes complete = std::exchange(m_message, {});
        const int confirmed = m_confirmed;
        reset();
        owner().enqueRxPacket(m_outputId, std::move(complete), confirmed);
    }
    return taken;
}

void TCPRxDecoderSized::throwTooLong() const {
    VELSIM_THROW("%1% message size exceeds maximum of %2% bytes", m_protocol, MAX_PACKET_LENGTH);
}

// FIX

void TCPRxDecoderSizedFIX::reset() {
    TCPRxDecoderSized::reset();
    m_prefixDone = false;
}

int TCPRxDecoderSizedFIX::decodeInternal(const uint8_t* data, int length) {
    if (!m_prefixDone) {
        const int taken = gather(data, length, kFIXPrefixLength - gathered());
        m_prefixDone = gathered() == kFIXPrefixLength;
        return taken;
    }
    if (lengthKnown()) return gatherRest(data, length);

    // The BodyLength digits may come in several chunks; they are read once its SOH has arrived.
    const auto* soh = static_cast<const uint8_t*>(std::memchr(data, kSOH, length));
    const int taken = gather(data, length, soh ? static_cast<int>(soh - data) : length);
    if (soh) {
        const int64_t bodyLength = readBodyLength();
        setTotal(bodyLength < 0 ? -1 : gathered() + bodyLength + kFIXTrailerLength, bodyLength);
    }
    return taken;
}

int64_t TCPRxDecoderSizedFIX::readBodyLength() const {
    const uint8_t* c = message() + kFIXPrefixLength;
    const uint8_t* const end = message() + gathered();
    while (c < end && isBlank(*c)) ++c;
    const bool negative = c < end && *c == '-';
    if (c < end && (*c == '-' || *c == '+')) ++c;
    int64_t value = 0;
    // Beyond the largest message the exact value does not matter: it is too long either way.
    for (; c < end && *c >= '0' && *c <= '9'; ++c) value = std::min<int64_t>(value * 10 + (*c - '0'), 1 << 20);
    return negative ? -value : value;
}

// SoupBinTCP

int TCPRxDecoderSizedSoupBinTCP::decodeInternal(const uint8_t* data, int length) {
    if (lengthKnown()) return gatherRest(data, length);
    const int taken = gather(data, length, kSoupBinTCPPrefixLength - gathered());
    if (gathered() == kSoupBinTCPPrefixLength) {
        const int lengthField = message()[0] << 8 | message()[1];
        // Every message has at least its type byte.
        setTotal(lengthField == 0 ? -1 : lengthField + kSoupBinTCPPrefixLength, lengthField);
    }
    return taken;
}

// ETI

int TCPRxDecoderSizedETI::decodeInternal(const uint8_t* data, int length) {
    if (lengthKnown()) return gatherRest(data, length);
    const int taken = gather(data, length, kETIPrefixLength - gathered());
    if (gathered() == kETIPrefixLength) {
        const uint8_t* const field = message();
        const int64_t lengthField =
            int64_t{field[0]} | int64_t{field[1]} << 8 | int64_t{field[2]} << 16 | int64_t{field[3]} << 24;
        setTotal(lengthField, lengthField);
    }
    return taken;
}

}  // namespace vadarovozu
