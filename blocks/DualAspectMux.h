#pragma once

#include <cstddef>
#include <string>

#include "core/PullSync.h"
#include "core/PushSync.h"

namespace vadarovozu {

/// Splits each wide word of its pull input "input" into `multiple` words of `outputWidth` bits on its push output
/// "output", the lowest slice first. With a free output it sends a word in every cycle: it pulls the next wide word in
/// the cycle in which the last slice of the one before leaves. It is done once its input is, and no slice is left.
class DualAspectMuxSync : public PullSinkSync, public PushSourceSync {
public:
    /// Throws for a multiple of 0. Input words must be `outputWidth * multiple` bits wide.
    DualAspectMuxSync(const std::string& name, size_t outputWidth, size_t multiple);

    bool isPushOutputDone(t_port_number) const override { return m_outputDone; }
    bool runCycle() override;
    void reset() override;

private:
    const size_t m_outputWidth;
    const size_t m_multiple;
    size_t m_remaining = 0;  // Slices of `m_wide` still to send.
    Data m_wide;
    Data m_slice;  // Kept between words, so that a busy stream allocates nothing.
    const t_port_number m_output;
    const t_port_number m_input;
    bool m_outputDone = false;
};

}  // namespace vadarovozu
