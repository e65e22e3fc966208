/*
 * Builds four blocks around one word queue, for each pairing of push and pull ports. A neighbour's
 * call puts words in at a push input and takes them out at a pull output, so `runCycle` only has
 * to pull from a pull input, push to a push output, or bring the done flag up to date. Blocks with
 * a push input store that flag; the others work it out when asked.
 */
#include "blocks/Fifos.h"

#include <typeinfo>
#include <utility>

namespace vadarovozu {

FifoSync::FifoSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width)
    : ManagerBlockSync(name), m_fifo(depth, width) {
    if (hasFlagsRegister) registerMappedRegister(name + "_flags", Data(2));
}

// Push to push

FifoPushToPushSync::FifoPushToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name),
      FifoSync(name, hasFlagsRegister, depth, width),
      m_input(registerPushInput("input")),
      m_outlet(m_fifo, registerPushOutput("output")) {
    // Both shortcuts name this exact class because they bypass virtual methods that a subclass may
    // override.
    queueInputIn(typeid(FifoPushToPushSync), m_input, m_intake);
    drainQueueTo(typeid(FifoPushToPushSync), m_outlet);
}

void FifoPushToPushSync::reset() {
    m_fifo.reset();
    // This is a reference into the queue's own state, not a separate member.
    m_outputDone = false;
}

bool FifoPushToPushSync::runCycle() {
    if (!m_outlet.holdsWords()) return takeUpDone();
    return m_outlet.passOldest(*this);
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
    queueInputIn(typeid(FifoPushToPullSync), m_input, m_intake);
}

void FifoPushToPullSync::reset() {
    m_fifo.reset();
    m_outputDone = false;
}

bool FifoPushToPullSync::runCycle() {
    const bool done = m_fifo.isEmpty() && isPushInputDone(m_input);
    // `std::exchange` stores the new value and returns the old one, so the result is true only in
    // a cycle in which the flag changes.
    return std::exchange(m_outputDone, done) != done;
}

// Pull to push

FifoPullToPushSync::FifoPullToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name),
      FifoSync(name, hasFlagsRegister, depth, width),
      m_input(registerPullInput("input")),
      m_outlet(m_fifo, registerPushOutput("output")) {}

bool FifoPullToPushSync::runCycle() {
    // The output goes first, so that the slot it frees can be filled in the same cycle.
    const bool pushed = m_outlet.holdsWords() && m_outlet.passOldest(*this);
    // Called in a statement of its own, since `||` would skip the pull after a successful push. At
    // a depth of 1, pulling first would find the queue full and pass a word only in every other
    // cycle.
    const bool pulled = pullFrom(*this, m_input);
    return pushed || pulled;
}

// Pull to pull

FifoPullToPullSync::FifoPullToPullSync(const std::string& name, bool hasFlagsRegister, unsigned long depth,
                                       unsigned long width)
    : ManagerBlockSync(name), FifoSync(name, hasFlagsRegister, depth, width), m_input(registerPullInput("input")) {
    // The neighbour takes words out itself, which leaves a cycle only the pull from the input.
    registerPullOutput("output");
}

}  // namespace vadarovozu
