#pragma once

#include <vector>

#include "core/PullSync.h"
#include "core/PushSync.h"

namespace vadarovozu {

class ManagerBlockSync;
class ManagerDesignSync;

/// Advances a design on the caller's thread: the runner's thread does nothing else, and tests use it directly. It knows
/// the blocks and the links that the design had when it was made.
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

private:
    /// A cycle of a design in which the stepper drains a queue for a block, with the links' phase in line.
    [[gnu::noinline]] bool runDrainingCycle();
    /// The first phase. Apart, so that a design without links, such as one of kernels alone, pays nothing for it.
    [[gnu::noinline]] bool updateLinks();
    bool updatePushLinks();
    /// What follows the push links, apart again, for the many designs whose links all push.
    [[gnu::noinline]] bool updateTheRest();

    /// The links of every side in design order, each side's in port order, as far as the first side that has an
    /// unconnected port: that side is left to update itself, which fails at that port.
    template <class Side, class Link>
    struct Links {
        explicit Links(const std::vector<Side*>& sides);

        std::vector<Link*> links;
        Side* unconnected = nullptr;
    };

    const std::vector<ManagerBlockSync*> m_blocks;
    const std::vector<PushSourceSync*> m_pushSources;
    const std::vector<PullSinkSync*> m_pullSinks;
    const Links<PushSourceSync, PushSync::PushConnection> m_pushLinks;
    const Links<PullSinkSync, PullSync::PullConnection> m_pullLinks;
    const bool m_hasLinks;
    const bool m_hasMoreThanPushLinks;

    /// A block that may do something in a cycle, with the output that the stepper drains for it where it has one:
    /// other blocks' steps have a drain whose queue is always empty.
    struct Step {
        ManagerBlockSync* block;
        PushSync::QueueDrain drain;
        bool drains = false;  ///< Whether `drain` is the block's own.
    };
    static std::vector<Step> stepsOf(const std::vector<ManagerBlockSync*>& blocks);
    static std::vector<ManagerBlockSync*> runningOf(const std::vector<Step>& steps);
    std::vector<Step> m_steps;  // Its drains learn as they go. The last has no block.
    /// The blocks of the steps, for a design without drains, whose blocks are all asked.
    const std::vector<ManagerBlockSync*> m_running;
    const bool m_drains;  ///< Whether any step drains a queue.
};

}  // namespace vadarovozu
