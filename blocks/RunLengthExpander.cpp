#include "blocks/RunLengthExpander.h"

#include <algorithm>

#include "core/Assertion.h"
#include "core/BitField.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

/// An input word is a run length in its low 32 bits; any bits above are ignored.
constexpr BitField kRunLength{.offset = 0, .width = 32};

unsigned positive(int width) {
    if (width < 1) VELSIM_THROW("output width %1% but should be positive", width);
    return static_cast<unsigned>(width);
}

}  // namespace

RunLengthExpanderSync::RunLengthExpanderSync(const std::string& name, int, int outWidth)
    : ManagerBlockSync(name),
      m_width(positive(outWidth)),
      m_word(static_cast<unsigned>(m_width), 0),
      m_input(registerPushInput(name + "_in")),
      m_output(registerPushOutput(name + "_out")) {}

void RunLengthExpanderSync::pushInput(t_port_number, const Data& word) {
    // The stall keeps a single source from overfilling the ring; only a design that feeds one input twice could.
    const int nextpos = next(m_written);
    VELSIM_ASSERT(nextpos != m_buffer_read);
    m_slots[m_written] = word;
    m_written = nextpos;
}

void RunLengthExpanderSync::reset() {
    m_buffer_read = m_written = 0;
    m_word = 0UL;
    m_placed = 0;
    m_runCount = m_nextRun = 0;
    m_runOffset = m_pendingBits = 0;
}

bool RunLengthExpanderSync::runCycle() {
    bool active = false;
    if (!hasWord() && m_buffer_read != m_written) {
        takeInput();
        active = true;
    }
    if (hasWord() && !isPushOutputStalled(m_output)) {
        sendWord();
        active = true;
    }
    return active;
}

void RunLengthExpanderSync::takeInput() {
    for (; m_buffer_read != m_written; m_buffer_read = next(m_buffer_read)) {
        const auto length = static_cast<uint32_t>(kRunLength.of(m_slots[m_buffer_read]));
        if (length == 0) continue;
        m_runs[m_runCount++] = length;
        m_pendingBits += length;
    }
    if (!hasWord()) place();
}

void RunLengthExpanderSync::place() {
    while (m_placed < m_width && m_nextRun < m_runCount) {
        const uint32_t length = m_runs[m_nextRun];
        if (m_runOffset == 0) m_word.set_bit(static_cast<int>(m_placed), true);
        const uint64_t taken = std::min(length - m_runOffset, m_width - m_placed);
        m_placed += taken;
        m_runOffset += taken;
        m_pendingBits -= taken;
        if (m_runOffset == length) {
            ++m_nextRun;
            m_runOffset = 0;
        }
    }
    if (m_nextRun == m_runCount) m_runCount = m_nextRun = 0;
}

void RunLengthExpanderSync::sendWord() {
    place();
    pushOutput(m_output, m_word);
    m_word = 0UL;
    m_placed = 0;
    // What is left once no whole word can be made goes into the next word at once, to make room for more runs.
    if (!hasWord()) place();
}

}  // namespace vadarovozu
