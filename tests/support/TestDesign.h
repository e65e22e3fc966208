#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/CycleStepper.h"
#include "core/ManagerSync.h"

namespace vadarovozu::test {

/// A design that owns its blocks and is stepped by hand, through the runner's own cycle function.
class TestDesign : public ManagerDesignSync {
public:
    template <class Block, class... Arguments>
    Block& add(Arguments&&... arguments) {
        auto block = std::make_unique<Block>(std::forward<Arguments>(arguments)...);
        Block& added = *block;
        m_owned.push_back(std::move(block));
        addBlock(added);
        return added;
    }

    /// The first use ends the building of the design, and gives the blocks their initial state.
    CycleStepper& stepper() {
        if (!m_stepper) m_stepper.emplace(*this).initialState();
        return *m_stepper;
    }

    void reset() { stepper().reset(); }

    /// Returns whether the last cycle was active.
    bool step(uint64_t cycles = 1) {
        bool active = false;
        for (uint64_t i = 0; i < cycles; ++i) active = stepper().runCycle();
        return active;
    }

    /// False if `condition` still does not hold after `limit` cycles.
    template <class Condition>
    [[nodiscard]] bool stepUntil(Condition condition, uint64_t limit = 100'000) {
        for (; limit > 0 && !condition(); --limit) step();
        return condition();
    }

private:
    std::vector<std::unique_ptr<ManagerBlockSync>> m_owned;
    std::optional<CycleStepper> m_stepper;
};

}  // namespace vadarovozu::test
