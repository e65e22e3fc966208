#pragma once

#include <cstddef>
#include <string>

#include "core/PullSync.h"

namespace vadarovozu {

/// Gathers `multiple` words of `inputWidth` bits from its pull input "input" into one wide word on its pull output
/// "output", the first word in the lowest slice. A whole word blocks the input until it has been taken, so with an
/// eager neighbour on each side it takes `multiple` words in every `multiple + 1` cycles. It is done once its input is
/// and no whole word waits; the words of an unfinished one are dropped.
class DualAspectRegSync : public PullSinkSync, public PullSourceSync {
public:
    /// Throws for a multiple of 0.
    DualAspectRegSync(const std::string& name, size_t inputWidth, size_t multiple);

    const Data& peekOutput(t_port_number) const override { return m_word; }
    void pullOutput(t_port_number) override { m_collected = 0; }
    bool isPullOutputEmpty(t_port_number) const override { return m_collected != m_multiple; }
    bool isPullOutputDone(t_port_number) const override {
        return m_collected != m_multiple && isPullInputDrained(m_input);
    }
    /// Throws for an input word of another width.
    bool runCycle() override;
    void reset() override { m_collected = 0; }

private:
    const size_t m_inputWidth;
    const size_t m_multiple;
    const t_port_number m_input;
    size_t m_collected = 0;  // Input words in `m_word` so far.
    Data m_word;
};

}  // namespace vadarovozu
