/*
 * Makes push links and decides which of the two ways a word takes into a sink: through the block's
 * own port operations, or straight into the queue behind the input. A link into a queue starts
 * with checked deliveries, and each of these judges whether the next may skip the checks. A second
 * link, a clone or an abort withdraws that trust. An output that only drains a queue likewise
 * finds its link once and keeps it.
 */
#include "core/PushSync.h"

#include "core/Assertion.h"
#include "core/SimException.h"

namespace vadarovozu {

Fifo PushSync::QueueInput::s_none(0, 0);

// The link count never goes down here, so cloning a link into a queue sends the original back to
// checked deliveries for good, even if the copy is never updated.
std::shared_ptr<Connection> PushSync::PushConnection::clone() const {
    auto copy = std::make_shared<PushConnection>(*this);
    // The copy fills the same queue, if it is ever updated.
    if (copy->queued) copy->queued.addLink();
    return copy;
}

bool PushSync::PushConnection::updateQueueChecked() {
    const bool delivers = pushed;
    if (delivers) {
        stalled = queued.putChecked(word);
        pushed = false;
    } else {
        stalled = queued.isStalled();
    }
    // Judged in cycles without a delivery too, and only after the stall has been sampled afresh,
    // since trust rests on the source knowing whether there is room.
    queued.judge(word);
    return delivers;
}

t_port_number PushSourceSync::registerPushOutput(const std::string& name) {
    registerIOClass(name, ioPush);
    return m_outputs.add(name);
}

t_connection_handle PushSourceSync::connectPushOutput(t_port_number output, PushSinkSync& sink, t_port_number input) {
    auto& outputs = m_outputs.slots();
    auto& inputs = sink.m_inputs.slots();
    if (output >= outputs.size()) VELSIM_THROW("Not a valid port: %1%", output);
    if (input >= inputs.size()) VELSIM_THROW("Not a valid remote port: %1%", input);
    if (outputs[output]) VELSIM_THROW("Cannot re-connect output; Port: %1%", output);
    auto connection = std::make_shared<PushConnection>(*this, output, sink, input);
    // `refusesPush` reads two bytes starting at `pushed`; with a gap between the flags it would
    // miss a stall.
    VELSIM_ASSERT(reinterpret_cast<const char*>(&connection->stalled) ==
                  reinterpret_cast<const char*>(&connection->pushed) + 1);
    // An input below one that queues has no queue of its own, only the shared stand-in for none, which stays unwritten.
    const bool queues = input < sink.m_queuedInputs.size() && sink.m_queuedInputs[input];
    // `queues` must come first: `m_queuedBy` is null until some input has been queued.
    if (queues && typeid(sink) == *sink.m_queuedBy) {
        connection->queued = sink.m_queuedInputs[input];
        connection->queued.addLink();
    }
    inputs[input] = outputs[output] = std::move(connection);
    return {outputs[output].get()};
}

t_connection_handle PushSourceSync::connectPushOutput(const std::string& output, PushSinkSync& sink,
                                                      const std::string& input) {
    const std::optional<t_port_number> from = m_outputs.find(output);
    if (!from) VELSIM_THROW("Invalid output: %1%", output);
    const std::optional<t_port_number> to = sink.m_inputs.find(input);
    if (!to) VELSIM_THROW("invalid destination input name %1%", input);
    return connectPushOutput(*from, sink, *to);
}

PushSync::QueueDrain* PushSourceSync::getQueueDrain() const {
    // `typeid` gives the block's actual class, so a subclass that inherits the drain gets null.
    return m_drain && typeid(*this) == *m_drainOwner ? m_drain : nullptr;
}

bool PushSync::QueueDrain::attach(const PushSourceSync& side) {
    if (m_link) return true;
    // The table is empty until the first connect call, so the number is checked before it is used
    // as an index.
    if (m_output >= static_cast<size_t>(side.end() - side.begin())) return false;
    PushConnection* const link = side.begin()[m_output].get();
    if (!link) return false;
    if (link->word.size() == 0) link->word = Data(static_cast<unsigned>(m_queue->getWidth()));
    if (link->word.size() != m_queue->getWidth()) return false;
    m_link = link;
    return true;
}

bool PushSync::QueueDrain::passUnattached(PushSourceSync& side) {
    if (attach(side)) return passOldest();
    // Not connected, or a link whose word has another width: the usual push says which.
    PushConnection& link = side.getPushOutputConnection(m_output);
    // Tested before `release` takes the word out of the queue, so a stalled output leaves it
    // there.
    if (link.stalled) return false;
    PushSourceSync::pushOutputReleasing(link, m_queue->release());
    return true;
}

void PushSync::QueueInput::judge(const Data& linkWord) const {
    // A link's word keeps its width once it has one. The source pushes next only if the queue had room just now.
    Fifo::Filling& filling = m_queue->filling();
    // For a queue 32 bits wide, a new link's empty word has size 0 and fails the test; once the
    // link holds a 32-bit word, it can pass.
    filling.unchecked = filling.links == 1 && m_queue->holdsOnlyItsWidth() && linkWord.size() == m_queue->getWidth();
}

void PushSync::QueueInput::addLink() const {
    Fifo::Filling& filling = m_queue->filling();
    ++filling.links;
    // Needed besides the count: a trusted link skips `judge`, so it would never notice the second
    // one.
    filling.unchecked = false;
}

void PushSourceSync::dropWords(bool stalled) {
    for (const std::shared_ptr<PushConnection>& connection : *this) {
        if (!connection) continue;
        connection->pushed = false;
        connection->stalled = stalled;
        // Free without a look at the queue: the source may push into a full one.
        if (!stalled && connection->queued) connection->queued.distrust();
    }
}

void PushSourceSync::throwNotConnected(t_port_number output, const char* function, const char* file, int line) {
    throwFormatted({.function = function, .file = file, .line = line}, "Output not connected; Port: %1%", output);
}

void PushSourceSync::assignOtherWidth(PushConnection& connection, const Data& word) {
    connection.word = word;
}

void PushSourceSync::throwRefusedPush(const PushConnection& connection) {
    if (connection.stalled) VELSIM_THROW("Tried to push to stalled output port: %1%", connection.sourcePort);
    VELSIM_THROW("Tried to double push to output port: %1%", connection.sourcePort);
}

t_port_number PushSinkSync::registerPushInput(const std::string& name) {
    registerIOClass(name, ioPush);
    return m_inputs.add(name);
}

void PushSinkSync::queueInputIn(const std::type_info& owner, t_port_number input, QueueInput& operations) {
    m_queuedBy = &owner;
    // Queueing input 2 first leaves 0 and 1 as "none", and links into those ask the block.
    if (m_queuedInputs.size() <= input) m_queuedInputs.resize(input + 1);
    m_queuedInputs[input] = operations;
}

void PushSinkSync::throwNotConnected(t_port_number input, const char* function, const char* file, int line) const {
    throwFormatted({.function = function, .file = file, .line = line}, "Input not connected: %1%",
                   getPushInputName(input));
}

}  // namespace vadarovozu
