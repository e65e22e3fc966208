/*
 * Copies one input word per cycle into the next free slice of a wide word. Once all slices are
 * filled it pulls nothing more until `pullOutput` sets the count back to 0.
 */
#include "blocks/DualAspectReg.h"

#include "core/SimException.h"

namespace vadarovozu {
namespace {

size_t positive(size_t multiple) {
    if (multiple == 0) VELSIM_THROW("output multiple %1% but should be positive", multiple);
    return multiple;
}

}  // namespace

DualAspectRegSync::DualAspectRegSync(const std::string& name, size_t inputWidth, size_t multiple)
    : ManagerBlockSync(name),
      m_inputWidth(inputWidth),
      m_multiple(positive(multiple)),
      m_input(registerPullInput("input")),
      m_word(static_cast<unsigned>(inputWidth * multiple), 0) {
    registerPullOutput("output");
}

bool DualAspectRegSync::runCycle() {
    if (m_collected == m_multiple || isPullInputEmpty(m_input)) return false;
    // With 8-bit input, the word pulled at a count of 2 fills bits 16 to 23. Its width is checked
    // only after it has left the input.
    const Data& word = pullInput(m_input);
    if (word.size() != m_inputWidth) VELSIM_THROW("input data size %1% but expected %2%", word.size(), m_inputWidth);
    // Each slice is written in turn, so what is left of the word before never shows.
    m_word.copyBits(static_cast<unsigned>(m_collected * m_inputWidth), word, 0, static_cast<unsigned>(m_inputWidth));
    ++m_collected;
    return true;
}

}  // namespace vadarovozu
