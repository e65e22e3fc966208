#pragma once

#include <string>

#include "core/PullSync.h"
#include "core/PushSync.h"
#include "core/WordQueue.h"

namespace vadarovozu {

/// The base of the blocks that decouple two neighbours by up to `depth` words.
///
/// Each has the ports "input" and "output", moves at most one word through either in a cycle, and is done once its
/// input is done and its last word has left. On request it has the 2-bit register "<name>_flags", which only the host
/// changes.
class FifoSync : public virtual ManagerBlockSync {
public:
    FifoSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

protected:
    /// Returns whether a word moved.
    bool pullFrom(PullSinkSync& side, t_port_number input);

    Fifo m_fifo;
};

/// Adds one cycle to the path, and needs a depth of 2 to pass a word in every cycle.
class FifoPushToPushSync : public FifoSync, public PushSinkSync, public PushSourceSync {
public:
    FifoPushToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

    void reset() override;
    // Unless a subclass is made, its links call `m_intake` themselves, and the runner calls `m_outlet` while the queue
    // holds words.
    void pushInput(t_port_number, const Data& word) override { m_intake.put(word); }
    bool isPushInputStalled(t_port_number) const override { return m_intake.isStalled(); }
    bool isPushOutputDone(t_port_number) const override { return m_outputDone; }
    bool runCycle() override;

private:
    [[gnu::noinline]] bool takeUpDone();

    const t_port_number m_input;
    bool& m_outputDone = m_fifo.filling().clearedByWords;
    PushSync::QueueInput m_intake{m_fifo};
    PushSync::QueueDrain m_outlet;
};

/// Offers a word in the cycle in which it is delivered, and needs a depth of 3 to pass a word in every cycle.
class FifoPushToPullSync : public FifoSync, public PushSinkSync, public PullSourceSync {
public:
    FifoPushToPullSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

    void reset() override;
    // Unless a subclass is made, its links call `m_intake` themselves.
    void pushInput(t_port_number, const Data& word) override { m_intake.put(word); }
    bool isPushInputStalled(t_port_number) const override { return m_intake.isStalled(); }
    void pullOutput(t_port_number) override { m_fifo.pop(); }
    const Data& peekOutput(t_port_number) const override { return m_fifo.peek(); }
    bool isPullOutputEmpty(t_port_number) const override { return m_fifo.isEmpty(); }
    bool isPullOutputDone(t_port_number) const override { return m_outputDone; }
    bool runCycle() override;

private:
    const t_port_number m_input;
    bool& m_outputDone = m_fifo.filling().clearedByWords;
    PushSync::QueueInput m_intake{m_fifo};
};

/// Pushes a word in the cycle after it pulled it, and passes a word in every cycle from a depth of 1.
class FifoPullToPushSync : public FifoSync, public PullSinkSync, public PushSourceSync {
public:
    FifoPullToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

    void reset() override { m_fifo.reset(); }
    bool isPushOutputDone(t_port_number) const override { return m_fifo.isEmpty() && isPullInputDrained(m_input); }
    bool runCycle() override;

private:
    const t_port_number m_input;
    PushSync::QueueDrain m_outlet;
};

/// Offers a word in the cycle after it pulled it, and needs a depth of 2 to pass a word in every cycle.
class FifoPullToPullSync : public FifoSync, public PullSinkSync, public PullSourceSync {
public:
    FifoPullToPullSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

    void reset() override { m_fifo.reset(); }
    void pullOutput(t_port_number) override { m_fifo.pop(); }
    const Data& peekOutput(t_port_number) const override { return m_fifo.peek(); }
    bool isPullOutputEmpty(t_port_number) const override { return m_fifo.isEmpty(); }
    bool isPullOutputDone(t_port_number) const override { return m_fifo.isEmpty() && isPullInputDrained(m_input); }
    bool runCycle() override { return pullFrom(*this, m_input); }

private:
    const t_port_number m_input;
};

inline bool FifoSync::pullFrom(PullSinkSync& side, t_port_number input) {
    if (m_fifo.isFull() || side.isPullInputEmpty(input)) return false;
    m_fifo.add(side.pullInput(input));
    return true;
}

}  // namespace vadarovozu
