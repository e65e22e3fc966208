#pragma once

#include <string>

#include "kernel/FixedArithmetic.h"
#include "kernel/HWOffsetFix.h"
#include "kernel/KernelManagerBlockSync.h"

namespace vadarovozu {

/// The kernel of the shipped design. It has no streams: it counts its computing cycles up to a limit.
///
/// The host writes the limit to "run_cycle_count", at any time, and follows the count in "current_run_cycle_count".
/// Both have 48 bits. With limit N the kernel computes N + 4 cycles after a reset, and leaves the count at N + 1. A
/// limit that the count has passed already is not met until the count wraps.
class BrightnessKernel : public KernelManagerBlockSync {
public:
    explicit BrightnessKernel(const std::string& name);

private:
    using Count = HWOffsetFix<48, 0, UNSIGNED>;

    /// A counter node of the dataflow graph, which runs through every `Count` and starts over.
    class Counter {
    public:
        /// Returns the count of this cycle, and moves on to the next.
        Count tick();

    private:
        using Register = HWOffsetFix<Count::kWidth + 1, 0, UNSIGNED>;  // Wide enough for the value at which it wraps.
        Register m_count;
    };

    void runComputationCycle() override;
    void resetComputation() override { resetComputationAfterFlush(); }
    void resetComputationAfterFlush() override;
    int getFlushLevelStart() override;

    /// Loads what the host has written.
    void updateState();
    /// The nodes that run ahead of the rest of the graph. This graph has none.
    void preExecute() {}
    /// One clock cycle of the graph.
    void execute0();

    const MappedRegisterPtr m_countRegister;
    Data m_countWord{Count::kWidth};  // Kept between cycles, so that showing the count allocates nothing.

    Counter m_shownCounter;
    Counter m_comparedCounter;
    Count m_limit;
    HWBool m_wasAtLimit;  ///< The result of the previous cycle's comparison.
};

}  // namespace vadarovozu
