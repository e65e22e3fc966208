#include "blocks/Fifos.h"

#include <typeinfo>
#include <utility>

namespace vadarovozu {

FifoSync::FifoSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width)
    : ManagerBlockSync(name), m_fifo(depth, width) {
    if (hasFlagsRegister) registerMappedRegister(name + "_flags", Data(2));
}

bool FifoSync::pushFirstWord(PushSourceSync& side, t_port_number output) {
    m_outputLink = &side.getPushOutputConnection(output);
    return pushTo(side, output);
}

// Push to push

FifoPushToPushSync::FifoPushToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name),
      FifoSync(name, hasFlagsRegister, depth, width),
      m_input(registerPushInput("input")),
      m_output(registerPushOutput("output")) {
    queueInputIn(typeid(FifoPushToPushSync), m_input, m_fifo, m_outputDone);
    drainQueueTo(typeid(FifoPushToPushSync), m_output, m_fifo);
}

void FifoPushToPushSync::reset() {
    m_fifo.reset();
    m_outputDone = false;
}

void FifoPushToPushSync::pushInput(t_port_number, const Data& word) {
    m_outputDone = false;
    m_fifo.add(word);
}

bool FifoPushToPushSync::runCycle() {
    if (m_fifo.isEmpty()) return takeUpDone();
    return pushTo(*this, m_output);
}

/// An empty FIFO is done as soon as its input is.
bool FifoPushToPushSync::takeUpDone() {
    m_outputDone = isPushInputDone(m_input);
    return false;
}

// Push to pull

FifoPushToPullSync::FifoPushToPullSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name), FifoSync(name, hasFlagsRegister, depth, width), m_input(registerPushInput("input")) {
    registerPullOutput("output");
    queueInputIn(typeid(FifoPushToPullSync), m_input, m_fifo, m_outputDone);
}

void FifoPushToPullSync::reset() {
    m_fifo.reset();
    m_outputDone = false;
}

void FifoPushToPullSync::pushInput(t_port_number, const Data& word) {
    m_outputDone = false;
    m_fifo.add(word);
}

bool FifoPushToPullSync::runCycle() {
    const bool done = m_fifo.isEmpty() && isPushInputDone(m_input);
    return std::exchange(m_outputDone, done) != done;
}

// Pull to push

FifoPullToPushSync::FifoPullToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name),
      FifoSync(name, hasFlagsRegister, depth, width),
      m_input(registerPullInput("input")),
      m_output(registerPushOutput("output")) {}

bool FifoPullToPushSync::runCycle() {
    // The output goes first, so that the slot it frees can be filled in the same cycle.
    const bool pushed = pushTo(*this, m_output);
    const bool pulled = pullFrom(*this, m_input);
    return pushed || pulled;
}

// Pull to pull

FifoPullToPullSync::FifoPullToPullSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name), FifoSync(name, hasFlagsRegister, depth, width), m_input(registerPullInput("input")) {
    registerPullOutput("output");
}

}  // namespace vadarovozu
