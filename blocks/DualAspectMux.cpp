/*
 * Keeps one wide word and the number of its slices still to send. A cycle first sends a slice if
 * one is left, and pulls the next wide word only once that number is 0.
 */
#include "blocks/DualAspectMux.h"

#include "core/SimException.h"

namespace vadarovozu {
namespace {

size_t positive(size_t multiple) {
    if (multiple == 0) VELSIM_THROW("input multiple %1% but should be positive", multiple);
    return multiple;
}

}  // namespace

DualAspectMuxSync::DualAspectMuxSync(const std::string& name, size_t outputWidth, size_t multiple)
    : ManagerBlockSync(name),
      m_outputWidth(outputWidth),
      m_multiple(positive(multiple)),
      m_wide(static_cast<unsigned>(outputWidth * multiple), 0),
      m_slice(static_cast<unsigned>(outputWidth)),
      m_output(registerPushOutput("output")),
      m_input(registerPullInput("input")) {}

bool DualAspectMuxSync::runCycle() {
    // Done only from the start of a cycle, and only if nothing is left on either side.
    m_outputDone = m_remaining == 0 && isPullInputDrained(m_input);
    bool sent = false;
    if (m_remaining != 0) {
        if (isPushOutputStalled(m_output)) return false;
        // With a width of 8 and a multiple of 4, the slices start at bits 0, 8, 16 and 24 as
        // `m_remaining` falls from 4 to 1.
        m_slice.copyBits(0, m_wide, static_cast<unsigned>((m_multiple - m_remaining) * m_outputWidth),
                         static_cast<unsigned>(m_outputWidth));
        pushOutput(m_output, m_slice);
        sent = true;
        if (--m_remaining != 0) return true;
    }
    // A word pulled here sends its first slice in the next cycle at the earliest.
    if (isPullInputEmpty(m_input)) return sent;
    m_wide = pullInput(m_input);
    m_remaining = m_multiple;
    return true;
}

void DualAspectMuxSync::reset() {
    m_remaining = 0;
    m_outputDone = false;
}

}  // namespace vadarovozu
