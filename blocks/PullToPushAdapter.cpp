/*
 * Sends the held word before it pulls the next, so one cycle can do both.
 */
#include "blocks/PullToPushAdapter.h"

namespace vadarovozu {

PullToPushAdapterSync::PullToPushAdapterSync(const std::string& name)
    : ManagerBlockSync(name), m_output(registerPushOutput("output")), m_input(registerPullInput("input")) {}

bool PullToPushAdapterSync::runCycle() {
    bool sent = false;
    if (m_holding) {
        // Pulling now would overwrite the held word.
        if (isPushOutputStalled(m_output)) return false;
        pushOutput(m_output, m_word);
        m_holding = false;
        sent = true;
    }
    // Sending alone still counts as activity.
    if (isPullInputEmpty(m_input)) return sent;
    m_word = pullInput(m_input);
    m_holding = true;
    return true;
}

}  // namespace vadarovozu
