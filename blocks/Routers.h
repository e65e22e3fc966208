#pragma once

#include <cstdint>
#include <string>

#include "core/MappedElements.h"
#include "core/PushSync.h"

namespace vadarovozu {

/// The base of the blocks that a host register "<name>_sel" steers. Each holds one word at a time, and so passes at
/// most one word every two cycles and adds one cycle to the path. The register is read afresh at every decision, so a
/// host write takes effect in the next cycle. Their outputs never report done.
class SteeredSync : public PushSinkSync, public PushSourceSync {
public:
    /// Drops the word that is held.
    void reset() override { m_holding = false; }

protected:
    /// The register starts at 0. A width of 0 leaves it without a value, and the first decision throws.
    SteeredSync(const std::string& name, uint32_t selectWidth);

    /// The register as a signed 32-bit number.
    int32_t select() const { return static_cast<int32_t>(m_select->getData().get_bits(0, 32)); }
    const Data& selectWord() const { return m_select->getData(); }

    /// Copies the word unless one is held already; the held word keeps the width of the first.
    void hold(const Data& word) {
        if (m_holding) return;
        m_word = word;
        m_holding = true;
    }

    bool m_holding = false;
    Data m_word;  // Kept between words, so that a busy stream allocates nothing.

private:
    const MappedRegisterPtr m_select;
};

/// Forwards the words of the input whose index the register selects; the other inputs stall for good. A word that
/// arrives from an input that was deselected while the word was on its way is dropped.
class MuxSync : public SteeredSync {
public:
    /// The output is named like the block. The last argument is not used.
    MuxSync(const std::string& name, uint32_t selectWidth, uint32_t);

    /// Indices count from 0 in the order of the calls.
    MuxSync& addInput(const std::string& name);

    bool isPushInputStalled(t_port_number input) const override { return !isSelected(input) || m_holding; }
    void pushInput(t_port_number input, const Data& word) override {
        if (isSelected(input)) hold(word);
    }
    bool runCycle() override;

private:
    // An input's index is its port number, since inputs are only ever added here.
    bool isSelected(t_port_number input) const { return int64_t{input} == select(); }

    const t_port_number m_output;
};

/// The base of the blocks that send the words of one input on to some of their outputs.
class SpreaderSync : public SteeredSync {
public:
    bool isPushInputStalled(t_port_number) const override { return m_holding; }
    /// Throws while the block has no output.
    void pushInput(t_port_number, const Data& word) override;

protected:
    /// The input is named like the block.
    SpreaderSync(const std::string& name, uint32_t selectWidth);

    void addOutputPort(const std::string& name) { m_outputCount = registerPushOutput(name) + 1; }
    /// Output index i is output port i. An index that names no output stands for output 0.
    t_port_number outputFor(int64_t index) const {
        return index >= 0 && index < m_outputCount ? static_cast<t_port_number>(index) : 0;
    }

private:
    int64_t m_outputCount = 0;
};

/// Sends each word to the output whose index the register selects.
class DemuxSync : public SpreaderSync {
public:
    /// The last argument is not used.
    DemuxSync(const std::string& name, uint32_t selectWidth, uint32_t)
        : ManagerBlockSync(name), SpreaderSync(name, selectWidth) {}

    /// Indices count from 0 in the order of the calls.
    DemuxSync& addOutput(const std::string& name) {
        addOutputPort(name);
        return *this;
    }

    bool runCycle() override;
};

/// Copies each word to the outputs whose bits are set in the register, all in one cycle: it waits until none of them
/// is stalled. With no bit set, words are swallowed. Bit positions from 32 on count as their position modulo 32.
class FanoutSync : public SpreaderSync {
public:
    /// The last argument is not used.
    FanoutSync(const std::string& name, uint32_t selectWidth, uint32_t)
        : ManagerBlockSync(name), SpreaderSync(name, selectWidth) {}

    /// Bit i selects the output of the i-th call, counted from 0.
    FanoutSync& addOutput(const std::string& name) {
        addOutputPort(name);
        return *this;
    }

    bool runCycle() override;
    /// Also prints the register on standard output, as "Fanout <name> stream select: <hexadecimal value>".
    void reset() override;

private:
    template <class Action>
    bool forEachSelected(Action action) const;
};

/// Joins its input "input" to its output "output" as though they were one link: words and stalls pass straight
/// through, in the same phase, and add no cycle. The output never reports done.
class StructToGroupPushDummy : public PushSinkSync, public PushSourceSync {
public:
    /// The last argument is not used.
    StructToGroupPushDummy(const std::string& name, uint32_t);

    bool isPushInputStalled(t_port_number) const override {
        const PushConnection& link = getPushOutputConnection(m_output);
        return link.sink.isPushInputStalled(link.sinkPort);
    }
    void pushInput(t_port_number, const Data& word) override {
        const PushConnection& link = getPushOutputConnection(m_output);
        link.sink.pushInput(link.sinkPort, word);
    }
    bool runCycle() override { return false; }
    void reset() override {}

private:
    const t_port_number m_input;
    const t_port_number m_output;
};

}  // namespace vadarovozu
