#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/PullSync.h"
#include "core/PushSync.h"

namespace vadarovozu {

/// A bounded queue of words of one width. It allocates nothing once each of its slots has been used.
class Fifo {
public:
    Fifo(unsigned long depth, unsigned long width) : m_slots(depth), m_depth(depth), m_width(width) {}
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;

    /// Throws, and changes nothing, for a word of another width or when the queue is full.
    void add(const Data& word);

    // Each throws when the queue is empty.

    /// The oldest word, in its slot: valid until a later `add` comes round to it.
    const Data& peek() const;
    /// The same, for a caller that takes the word away.
    Data& oldest();
    /// Drops the oldest word. With `peek`, this saves the copy that `remove` makes.
    void pop();
    Data remove();

    /// A queue of depth 0 is both.
    bool isEmpty() const { return m_count == 0; }
    bool isFull() const { return m_count == m_depth; }

    unsigned long getWidth() const { return m_width; }
    unsigned long getCapacity() const { return m_depth; }
    unsigned long getCount() const { return m_count; }

    void reset() { m_write = m_read = m_count = 0; }

private:
    size_t after(size_t index) const { return index + 1 == m_depth ? 0 : index + 1; }
    [[noreturn, gnu::cold]] void throwRefused(const Data& word, SourceLocation where) const;
    [[noreturn, gnu::cold]] static void throwEmpty(SourceLocation where);

    std::vector<Data> m_slots;
    const size_t m_depth;
    const size_t m_width;
    size_t m_write = 0;
    size_t m_read = 0;
    size_t m_count = 0;
};

/// The base of the blocks that decouple two neighbours by up to `depth` words.
///
/// Each has the ports "input" and "output", moves at most one word through either in a cycle, and is done once its
/// input is done and its last word has left. On request it has the 2-bit register "<name>_flags", which only the host
/// changes.
class FifoSync : public virtual ManagerBlockSync {
public:
    FifoSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

protected:
    /// Both return whether a word moved.
    bool pullFrom(PullSinkSync& side, t_port_number input);
    bool pushTo(PushSourceSync& side, t_port_number output);

    Fifo m_fifo;
};

/// Adds one cycle to the path, and needs a depth of 2 to pass a word in every cycle.
class FifoPushToPushSync : public FifoSync, public PushSinkSync, public PushSourceSync {
public:
    FifoPushToPushSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

    void reset() override;
    void pushInput(t_port_number, const Data& word) override;
    bool isPushInputStalled(t_port_number) const override { return m_fifo.isFull(); }
    bool isPushOutputDone(t_port_number) const override { return m_outputDone; }
    bool runCycle() override;

private:
    const t_port_number m_input;
    const t_port_number m_output;
    bool m_outputDone = false;
};

/// Offers a word in the cycle in which it is delivered, and needs a depth of 3 to pass a word in every cycle.
class FifoPushToPullSync : public FifoSync, public PushSinkSync, public PullSourceSync {
public:
    FifoPushToPullSync(const std::string& name, bool hasFlagsRegister, unsigned long depth, unsigned long width);

    void reset() override;
    void pushInput(t_port_number, const Data& word) override;
    bool isPushInputStalled(t_port_number) const override { return m_fifo.isFull(); }
    void pullOutput(t_port_number) override { m_fifo.pop(); }
    const Data& peekOutput(t_port_number) const override { return m_fifo.peek(); }
    bool isPullOutputEmpty(t_port_number) const override { return m_fifo.isEmpty(); }
    bool isPullOutputDone(t_port_number) const override { return m_outputDone; }
    bool runCycle() override;

private:
    const t_port_number m_input;
    bool m_outputDone = false;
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
    const t_port_number m_output;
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

inline void Fifo::add(const Data& word) {
    if (word.size() != m_width || isFull()) throwRefused(word, VELSIM_HERE);
    Data& slot = m_slots[m_write];
    m_write = after(m_write);
    ++m_count;
    slot = word;
}

inline const Data& Fifo::peek() const {
    if (isEmpty()) throwEmpty(VELSIM_HERE);
    return m_slots[m_read];
}

inline Data& Fifo::oldest() {
    if (isEmpty()) throwEmpty(VELSIM_HERE);
    return m_slots[m_read];
}

inline void Fifo::pop() {
    if (isEmpty()) throwEmpty(VELSIM_HERE);
    m_read = after(m_read);
    --m_count;
}

inline Data Fifo::remove() {
    Data word = peek();
    pop();
    return word;
}

inline bool FifoSync::pullFrom(PullSinkSync& side, t_port_number input) {
    if (m_fifo.isFull() || side.isPullInputEmpty(input)) return false;
    m_fifo.add(side.pullInput(input));
    return true;
}

inline bool FifoSync::pushTo(PushSourceSync& side, t_port_number output) {
    if (m_fifo.isEmpty() || side.isPushOutputStalled(output)) return false;
    // A slot keeps its word until it is refilled, so the word can still go out once removed, and uncopied.
    Data& word = m_fifo.oldest();
    m_fifo.pop();
    side.pushOutputReleasing(output, word);
    return true;
}

}  // namespace vadarovozu
