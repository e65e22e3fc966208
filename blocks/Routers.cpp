/*
 * Takes in a word in `pushInput`, holds it, and passes it on in `runCycle` once the target does
 * not stall; a stall leaves it held for a later cycle. The multiplexer applies the register when a
 * word arrives, the demultiplexer and the fan-out when they send it.
 */
#include "blocks/Routers.h"

#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr unsigned kSelectBits = 32;

}  // namespace

SteeredSync::SteeredSync(const std::string& name, uint32_t selectWidth)
    : ManagerBlockSync(name), m_select(registerMappedRegister(name + "_sel", Data(selectWidth, 0))) {}

// Multiplexer

MuxSync::MuxSync(const std::string& name, uint32_t selectWidth, uint32_t)
    : ManagerBlockSync(name), SteeredSync(name, selectWidth), m_output(registerPushOutput(name)) {}

MuxSync& MuxSync::addInput(const std::string& name) {
    registerPushInput(name);
    return *this;
}

bool MuxSync::runCycle() {
    // The register is not consulted here: a word that was accepted still leaves after the host
    // selects another input.
    if (!m_holding || isPushOutputStalled(m_output)) return false;
    pushOutput(m_output, m_word);
    m_holding = false;
    return true;
}

// Demultiplexer and fan-out

SpreaderSync::SpreaderSync(const std::string& name, uint32_t selectWidth)
    : ManagerBlockSync(name), SteeredSync(name, selectWidth) {
    registerPushInput(name);
}

void SpreaderSync::pushInput(t_port_number, const Data& word) {
    // Without this check `outputFor` would answer with port 0, which does not exist yet.
    if (m_outputCount == 0) VELSIM_THROW("%1% received a word but has no output to send it to", getName());
    hold(word);
}

bool DemuxSync::runCycle() {
    if (!m_holding) return false;
    // Looked up again at each attempt, so a word waiting for a stalled output can still be
    // redirected by a host write. With three outputs, 2 selects output 2, while 3 and -1 both give
    // output 0.
    const t_port_number output = outputFor(select());
    if (isPushOutputStalled(output)) return false;
    pushOutput(output, m_word);
    m_holding = false;
    return true;
}

/// Calls `action` with the output of every set bit, in ascending order, while it returns true. Returns whether it
/// went through all of them.
template <class Action>
bool FanoutSync::forEachSelected(Action action) const {
    const unsigned width = selectWord().size();
    const auto bits = static_cast<uint32_t>(select());
    for (unsigned bit = 0; bit < width; ++bit) {
        // The modulo keeps the shift below 32, as shifting a 32-bit value further is undefined.
        if ((bits >> bit % kSelectBits & 1) != 0 && !action(outputFor(bit))) return false;
    }
    return true;
}

bool FanoutSync::runCycle() {
    if (!m_holding) return false;
    // All selected outputs take the word in the same cycle, or none does.
    if (!forEachSelected([this](t_port_number output) { return !isPushOutputStalled(output); })) return false;
    forEachSelected([this](t_port_number output) {
        pushOutput(output, m_word);
        return true;
    });
    // With no bit set, both passes succeed without calling their action, and the word is dropped
    // here.
    m_holding = false;
    return true;
}

void FanoutSync::reset() {
    SpreaderSync::reset();
    printNotice("Fanout %1% stream select: %2%\n", getName(), selectWord());
}

// Pass-through

StructToGroupPushDummy::StructToGroupPushDummy(const std::string& name, uint32_t)
    : ManagerBlockSync(name), m_input(registerPushInput("input")), m_output(registerPushOutput("output")) {}

}  // namespace vadarovozu
