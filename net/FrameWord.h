#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/BitField.h"

namespace vadarovozu {

/// The word that carries Ethernet frames between MACs: up to eight bytes, the first of them in the lowest bits.
///
/// A frame of n bytes takes ceil(n / 8) words. Every word but the last carries eight bytes, and a frame of one word
/// has both flags set. Words that leave the `Ethernet` block towards the design have one more bit, always 0.
namespace frame_word {
constexpr unsigned kWidth = 69;
constexpr unsigned kWideWidth = 70;
constexpr int kMaxBytes = 8;

constexpr BitField kBytes{.offset = 0, .width = 64};
constexpr BitField kEndOfFrame{.offset = 64, .width = 1};
constexpr BitField kStartOfFrame{.offset = 65, .width = 1};
/// The number of bytes that the word carries, minus 1.
constexpr BitField kLastValidByte{.offset = 66, .width = 3};
}  // namespace frame_word

/// A frame word taken apart, so that it can wait without holding a data word.
struct FrameWord {
    uint64_t bytes = 0;
    int count = 0;  ///< Of the bytes, 1 to 8.
    bool start = false;
    bool end = false;

    /// Takes the words of either width.
    static FrameWord of(const Data& word) {
        return {.bytes = frame_word::kBytes.of(word),
                .count = static_cast<int>(frame_word::kLastValidByte.of(word)) + 1,
                .start = frame_word::kStartOfFrame.of(word) != 0,
                .end = frame_word::kEndOfFrame.of(word) != 0};
    }

    /// The word that carries the bytes of a frame of `length` bytes from `position` on.
    static FrameWord from(const uint8_t* frame, int length, int position) {
        FrameWord word{.count = std::min(length - position, frame_word::kMaxBytes), .start = position == 0};
        word.end = position + word.count == length;
        std::memcpy(&word.bytes, frame + position, static_cast<size_t>(word.count));
        return word;
    }

    /// Writes the fields into a word of either width, whose other bits stay 0.
    void into(Data& word) const {
        frame_word::kBytes.set(word, bytes);
        frame_word::kEndOfFrame.set(word, end ? 1 : 0);
        frame_word::kStartOfFrame.set(word, start ? 1 : 0);
        frame_word::kLastValidByte.set(word, static_cast<uint64_t>(count - 1));
    }
};

}  // namespace vadarovozu
