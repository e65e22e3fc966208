#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/BitField.h"

namespace vadarovozu {

/// The word that carries a TCP socket's data between the offload engine and the kernels: up to eight bytes of one
/// packet, the first of them in the lowest bits. Every word but the last of a packet carries eight bytes.
namespace socket_data_word {
constexpr unsigned kWidth = 77;
constexpr int kMaxBytes = 8;
/// The highest socket number that the word can carry.
constexpr int kMaxSocket = 255;

constexpr BitField kBytes{.offset = 0, .width = 64};
constexpr BitField kSocket{.offset = 64, .width = 8};
/// On the last word, its number of bytes modulo 8, so that 0 means eight; 0 on the other words.
constexpr BitField kByteCount{.offset = 72, .width = 3};
constexpr BitField kLast{.offset = 75, .width = 1};
constexpr BitField kFirst{.offset = 76, .width = 1};
}  // namespace socket_data_word

/// A socket data word taken apart.
struct SocketDataWord {
    uint64_t bytes = 0;
    int socket = 0;
    int count = 0;  ///< Of the bytes, 1 to 8.
    bool first = false;
    bool last = false;

    static SocketDataWord of(const Data& word) {
        using namespace socket_data_word;
        const auto countField = static_cast<int>(kByteCount.of(word));
        const bool last = kLast.of(word) != 0;
        return {.bytes = kBytes.of(word),
                .socket = static_cast<int>(kSocket.of(word)),
                .count = last && countField != 0 ? countField : kMaxBytes,
                .first = kFirst.of(word) != 0,
                .last = last};
    }

    /// The word that carries the bytes of a packet of `length` bytes from `position` on.
    static SocketDataWord from(int socket, const uint8_t* packet, int length, int position) {
        SocketDataWord word{.socket = socket,
                            .count = std::min(length - position, socket_data_word::kMaxBytes),
                            .first = position == 0};
        word.last = position + word.count == length;
        std::memcpy(&word.bytes, packet + position, static_cast<size_t>(word.count));
        return word;
    }

    void into(Data& word) const {
        using namespace socket_data_word;
        kBytes.set(word, bytes);
        kSocket.set(word, static_cast<uint64_t>(socket));
        kByteCount.set(word, last ? static_cast<uint64_t>(count % kMaxBytes) : 0);
        kLast.set(word, last ? 1 : 0);
        kFirst.set(word, first ? 1 : 0);
    }
};

}  // namespace vadarovozu
