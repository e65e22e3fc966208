#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Messages of the trading protocols whose streams the receive decoders cut, made by hand from the protocols' rules.

namespace vadarovozu::test {

/// BeginString, then BodyLength as given, its SOH, a body of that many bytes and the CheckSum field.
std::vector<uint8_t> fixMessage(const std::string& bodyLengthField, size_t bodySize);
std::vector<uint8_t> fixMessage(size_t bodySize);

/// A 2-byte length, most significant byte first, and that many bytes.
std::vector<uint8_t> soupBinTCPMessage(size_t payloadSize);

/// A 4-byte length of the whole message, least significant byte first, and the rest of it.
std::vector<uint8_t> etiMessage(size_t total);

/// The characters of the text, as bytes.
std::vector<uint8_t> bytesOf(const std::string& text);

/// The messages one after another.
std::vector<uint8_t> streamOf(const std::vector<std::vector<uint8_t>>& messages);

}  // namespace vadarovozu::test
