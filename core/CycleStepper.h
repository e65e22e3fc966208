#pragma once

#include <vector>

namespace vadarovozu {

class ManagerBlockSync;
class ManagerDesignSync;
class PullSinkSync;
class PushSourceSync;

/// Advances a design on the caller's thread: the runner's thread does nothing else, and tests use it directly. It knows
/// the blocks that the design had when it was made.
class CycleStepper {
public:
    explicit CycleStepper(const ManagerDesignSync& design);

    /// Prepares every block for its first cycle.
    void initialState();

    /// One clock cycle, both phases. Returns whether anything happened.
    bool runCycle();

    /// Resets every block, then every connection.
    void reset();

    /// Drops the transfers that are under way, and leaves the blocks as they are.
    void abortConnections();

    /// Tells every block that the simulation has ended for good (`onSimulationAborted`).
    void announceAbort();

private:
    const std::vector<ManagerBlockSync*> m_blocks;
    const std::vector<PushSourceSync*> m_pushSources;
    const std::vector<PullSinkSync*> m_pullSinks;
};

}  // namespace vadarovozu
