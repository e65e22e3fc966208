/*
 * Builds byte streams of length-prefixed messages with predictable bodies, which streamOf joins
 * into one.
 */
#include "tests/net/TradingMessages.h"

namespace vadarovozu::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Steps of 7 repeat only after 256 bytes; seed 3 gives 3, 10, 17.
Bytes filler(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

void append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

}  // namespace

Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

Bytes fixMessage(const std::string& bodyLengthField, size_t bodySize) {
    // The literal is split before the 9, which would otherwise be read as a further hex digit of
    // \x01.
    Bytes message = bytesOf(
        "8=FIX.4.4\x01"
        "9=" +
        bodyLengthField + "\x01");
    append(message, filler(bodySize, 3));
    append(message, bytesOf("10=123\x01"));
    return message;
}

Bytes fixMessage(size_t bodySize) {
    return fixMessage(std::to_string(bodySize), bodySize);
}

Bytes soupBinTCPMessage(size_t payloadSize) {
    // 300 becomes 0x01, 0x2C; sizes above 65535 do not fit.
    Bytes message{static_cast<uint8_t>(payloadSize >> 8), static_cast<uint8_t>(payloadSize)};
    append(message, filler(payloadSize, 5));
    return message;
}

Bytes etiMessage(size_t total) {
    Bytes message = filler(total, 9);
    // 300 becomes 0x2C, 0x01, 0, 0. A total below 4 keeps only the length bytes that fit.
    for (size_t i = 0; i < 4 && i < total; ++i) message[i] = static_cast<uint8_t>(total >> 8 * i);
    return message;
}

Bytes streamOf(const std::vector<Bytes>& messages) {
    Bytes stream;
    for (const Bytes& message : messages) append(stream, message);
    return stream;
}

}  // namespace vadarovozu::test
