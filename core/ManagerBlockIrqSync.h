#pragma once

#include <memory>
#include <string>

#include "core/ManagerSync.h"

namespace vadarovozu {

/// The base of the one block in a design that can interrupt the host. Its three functions may run at the same time.
class ManagerBlockIrqSync : public ManagerBlockSync {
public:
    /// Returns non-zero to end a wait.
    using t_cancel = int (*)(const void* context);

    explicit ManagerBlockIrqSync(const std::string& name);
    ~ManagerBlockIrqSync() override;

    /// Drops a pending interrupt. Subclasses call this from their own `reset`.
    void reset() override = 0;

    /// Makes an interrupt pending. Several signals before a wait count as one.
    void signalInterrupt();

    /// Blocks until an interrupt is pending, and clears it. Each time it wakes, at least once a second, it calls
    /// `cancel` unless that is null. No lock is held meanwhile, so `cancel` may call into the simulation.
    void waitForInterrupt(const void* context, t_cancel cancel);

private:
    struct Line;
    const std::unique_ptr<Line> m_line;
};

}  // namespace vadarovozu
