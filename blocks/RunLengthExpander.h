#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/PushSync.h"

namespace vadarovozu {

/// Turns run lengths into a bit stream: an input word n (its low 32 bits) stands for a 1 bit and then n - 1 zero bits,
/// and 0 for no bit at all. The bits fill output words of a fixed width from bit 0 up.
///
/// The input "<name>_in" takes up to 15 words while the block is busy. Whenever no finished output word waits, the
/// block takes all of them at once; the output "<name>_out" then sends one finished word in each cycle in which it is
/// not stalled. The words are made one at a time as they leave, so a long run costs no memory. The bits of an
/// unfinished word stay in the block, and the output never reports done.
class RunLengthExpanderSync : public PushSinkSync, public PushSourceSync {
public:
    /// The second argument is not used. Throws for an output width below 1.
    RunLengthExpanderSync(const std::string& name, int, int outWidth);

    bool isPushInputStalled(t_port_number) const override { return next(m_written) == m_buffer_read; }
    /// All input words must have one width.
    void pushInput(t_port_number, const Data& word) override;
    void reset() override;
    bool runCycle() override;

private:
    static constexpr int kSlots = 16;  // One of them always stays free.

    static int next(int slot) { return (slot + 1) % kSlots; }

    /// Whether at least one whole output word is waiting.
    bool hasWord() const { return m_placed + m_pendingBits >= m_width; }
    /// Moves every input word to the runs that wait to be placed.
    void takeInput();
    /// Places waiting bits until the word is full or no run waits.
    void place();
    void sendWord();

    std::array<Data, kSlots> m_slots;
    int m_buffer_read = 0;
    int m_written = 0;

    const uint64_t m_width;
    Data m_word;            // The word being filled. Its bits from `m_placed` up are 0.
    uint64_t m_placed = 0;  // Bits of `m_word` already filled.

    // The runs taken from the input whose bits are not placed yet; they fill at least one word.
    std::array<uint32_t, kSlots - 1> m_runs{};
    int m_runCount = 0;
    int m_nextRun = 0;
    uint64_t m_runOffset = 0;  // Bits of run `m_nextRun` already placed.
    uint64_t m_pendingBits = 0;

    const t_port_number m_input;
    const t_port_number m_output;
};

}  // namespace vadarovozu
