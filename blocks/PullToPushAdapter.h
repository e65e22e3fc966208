#pragma once

#include <string>

#include "core/PullSync.h"
#include "core/PushSync.h"

namespace vadarovozu {

/// Moves words from its pull input "input" to its push output "output" through a one-word register. A word leaves in
/// the cycle after it was pulled at the earliest, and the next is pulled in that same cycle, so the adapter passes a
/// word in every cycle. It is done once its input is, and no word is held.
class PullToPushAdapterSync : public PullSinkSync, public PushSourceSync {
public:
    explicit PullToPushAdapterSync(const std::string& name);

    bool isPushOutputDone(t_port_number) const override { return !m_holding && isPullInputDrained(m_input); }
    bool runCycle() override;
    void reset() override { m_holding = false; }

private:
    Data m_word;  // Keeps the width of the first word.
    bool m_holding = false;
    const t_port_number m_output;
    const t_port_number m_input;
};

}  // namespace vadarovozu
