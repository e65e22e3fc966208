#pragma once

#include <array>
#include <cstdint>

namespace vadarovozu {

/// Gathers the bytes of one frame or packet from words of up to eight bytes, into a buffer of fixed size.
class FrameGatherer {
public:
    static constexpr int kCapacity = 9000;

    /// Begins a new frame, dropping what was gathered.
    void start() {
        m_inFrame = true;
        m_length = 0;
        m_overflow = false;
    }

    /// Appends the low `count` bytes of `bytes`, in order from the lowest. Bytes beyond the capacity are counted but
    /// not kept.
    void append(uint64_t bytes, int count);

    /// Ends the frame. Returns whether all of it was kept.
    bool finish() {
        m_inFrame = false;
        return !m_overflow;
    }

    void clear() {
        m_inFrame = false;
        m_length = 0;
        m_overflow = false;
    }

    bool inFrame() const { return m_inFrame; }
    /// Of the bytes kept.
    int length() const { return m_length; }
    bool overflowed() const { return m_overflow; }
    const uint8_t* data() const { return m_buffer.data(); }

private:
    std::array<uint8_t, kCapacity> m_buffer{};
    int m_length = 0;
    bool m_inFrame = false;
    bool m_overflow = false;
};

}  // namespace vadarovozu
