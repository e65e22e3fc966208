#pragma once

#include <functional>

namespace vadarovozu {

/// Runs an action if this object still exists when the process exits or the library is unloaded.
///
/// The action runs before the library's namespace-scope statics are destroyed. A static that is made later, inside a
/// function, may be gone by then: simulation threads use `immortal` for those. A forked child runs none of its parent's
/// actions, as it has none of its threads.
class AtExit {
public:
    explicit AtExit(std::function<void()> action);
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;
    /// Waits for the action if that is running.
    ~AtExit();

private:
    struct Registry;

    const std::function<void()> m_action;
};

}  // namespace vadarovozu
