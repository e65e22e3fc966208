#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "core/DynamicVarUInt.h"
#include "core/ManagerSync.h"
#include "core/Ports.h"
#include "core/WordFifo.h"

namespace vadarovozu {

class PushSinkSync;
class PushSourceSync;

/// Push links: the source sends when it likes, unless the sink has said that it is stalled.
///
/// A word pushed in one cycle is delivered at the start of the next. All words of a link have the width of its first.
class PushSync {
public:
    /// A push input that does nothing but clear a flag of its block and queue the words it is given.
    struct QueuedInput {
        Fifo* queue = nullptr;
        bool* clearedOnDelivery = nullptr;
    };

    struct PushConnection final : Connection {
        PushConnection(PushSourceSync& from, t_port_number output, PushSinkSync& to, t_port_number input)
            : source(from), sourcePort(output), sink(to), sinkPort(input) {}

        std::shared_ptr<Connection> clone() const override;

        /// The first phase of a cycle: delivers the word pushed in the cycle before, then samples the stall. Returns
        /// whether a word moved.
        bool update();

        PushSourceSync& source;
        const t_port_number sourcePort;
        PushSinkSync& sink;
        const t_port_number sinkPort;
        Data word;
        bool pushed = false;   ///< `word` waits to be delivered.
        bool stalled = false;  ///< As sampled at the start of this cycle.
        /// Set where the sink's input only queues: the link then fills the queue itself.
        QueuedInput queued;
    };
};

/// The side of a block that has push outputs. It drives their connections.
class PushSourceSync : public PushSync, public virtual ManagerBlockSync {
public:
    /// Whether the output will never push again. May be asked at any point of a cycle.
    virtual bool isPushOutputDone(t_port_number) const { return false; }

    t_port_number registerPushOutput(const std::string& name);
    std::string getPushOutputName(t_port_number output) const { return m_outputs.nameOf(output); }

    /// An output is connected once. Several may feed one input, which then knows only of the last.
    t_connection_handle connectPushOutput(t_port_number output, PushSinkSync& sink, t_port_number input);
    t_connection_handle connectPushOutput(const std::string& output, PushSinkSync& sink, const std::string& input);

    // For `runCycle`. Each throws for an output that is not connected.

    bool isPushOutputStalled(t_port_number output) const { return getPushOutputConnection(output).stalled; }
    /// At most once per cycle, and not while the output is stalled; otherwise it throws.
    void pushOutput(t_port_number output, const Data& word);
    /// The same for a word that the caller has no further use for. The word is exchanged with the link's last word
    /// instead of copied, and `word` is left holding that, with the same width.
    void pushOutputReleasing(t_port_number output, Data& word) {
        pushOutputReleasing(getPushOutputConnection(output), word);
    }
    /// The same on one of this side's connections, which a block may keep: an output's connection never changes.
    static void pushOutputReleasing(PushConnection& connection, Data& word);
    PushConnection& getPushOutputConnection(t_port_number output) const;

    // For the runner.

    /// The first phase of a cycle: delivers the pushed words and samples the stalls. Returns whether a word moved.
    bool updateConnections();
    /// Drops the words on their way. Until the next cycle, outputs read as stalled after a reset and as free after an
    /// abort.
    void resetConnections() { dropWords(true); }
    void abortConnections() { dropWords(false); }

    /// The connections by output number, null where there is none.
    auto begin() const { return m_outputs.links().begin(); }
    auto end() const { return m_outputs.links().end(); }

    /// A queue whose oldest word the runner moves to an output itself, set by `drainQueueTo`.
    struct DrainedQueue {
        Fifo* queue = nullptr;
        t_port_number output = 0;
        const std::type_info* owner = nullptr;  ///< Only a block of exactly this class is drained so.
    };
    const DrainedQueue& getDrainedQueue() const { return m_drained; }

protected:
    /// Says that, while `queue` holds words, the `runCycle` of class `owner` does nothing but pass its oldest word to
    /// `output` with `pushOutputReleasing` unless the output is stalled, and return whether it did. Once the output is
    /// connected, the runner then does the same itself, without calling the block, but only for a block of exactly
    /// that class: a subclass may have a `runCycle` of its own.
    void drainQueueTo(const std::type_info& owner, t_port_number output, Fifo& queue) {
        m_drained = {.queue = &queue, .output = output, .owner = &owner};
    }

private:
    void dropWords(bool stalled);
    [[noreturn, gnu::cold]] static void throwNotConnected(t_port_number output, SourceLocation where);
    /// Made out of line with its place, so that a block's cycle that pushes needs no stack for it.
    [[noreturn, gnu::cold, gnu::noinline]] static void throwRefusedPush(const PushConnection& connection);
    /// The first word of a link, or one of another width, which fails.
    [[gnu::cold, gnu::noinline]] static void assignOtherWidth(PushConnection& connection, const Data& word);

    PortTable<PushConnection> m_outputs;
    DrainedQueue m_drained;
};

/// The side of a block that has push inputs.
class PushSinkSync : public PushSync, public virtual ManagerBlockSync {
public:
    /// Asked at the start of each cycle, after that cycle's delivery. Answering false is a promise to accept a word at
    /// the start of the next.
    virtual bool isPushInputStalled(t_port_number input) const = 0;
    /// Delivers a word, before any block runs in this cycle. The reference is valid only during the call.
    virtual void pushInput(t_port_number input, const Data& word) = 0;

    t_port_number registerPushInput(const std::string& name);
    std::string getPushInputName(t_port_number input) const { return m_inputs.nameOf(input); }

    // Each throws for an input that is not connected.

    /// Whether the source is done and its last word has been delivered. Not sampled: the source is asked now.
    bool isPushInputDone(t_port_number input) const;
    PushConnection& getPushInputConnection(t_port_number input) const;

    /// The connections by input number, null where there is none.
    auto begin() const { return m_inputs.links().begin(); }
    auto end() const { return m_inputs.links().end(); }

protected:
    /// Says, before the input is connected, that the `pushInput` of class `owner` does nothing on it but clear
    /// `clearedOnDelivery` and add the word to `queue`, and that its `isPushInputStalled` is whether `queue` is full.
    /// Links made to a block of exactly that class then do the same themselves, without calling the block; those made
    /// to a subclass, which may have operations of its own, call it as usual.
    void queueInputIn(const std::type_info& owner, t_port_number input, Fifo& queue, bool& clearedOnDelivery);

private:
    friend class PushSourceSync;
    [[noreturn, gnu::cold]] void throwNotConnected(t_port_number input, SourceLocation where) const;

    PortTable<PushConnection> m_inputs;
    std::vector<QueuedInput> m_queuedInputs;     ///< By input number, as far as an input has been queued.
    const std::type_info* m_queuedBy = nullptr;  ///< The class whose operations those queues stand for.
};

inline PushSync::PushConnection& PushSourceSync::getPushOutputConnection(t_port_number output) const {
    PushConnection* const connection = m_outputs.linkOf(output);
    if (!connection) throwNotConnected(output, VELSIM_HERE);
    return *connection;
}

inline void PushSourceSync::pushOutput(t_port_number output, const Data& word) {
    PushConnection& connection = getPushOutputConnection(output);
    if (connection.stalled || connection.pushed) throwRefusedPush(connection);
    connection.word = word;
    connection.pushed = true;
}

inline void PushSourceSync::pushOutputReleasing(PushConnection& connection, Data& word) {
    if (connection.stalled || connection.pushed) throwRefusedPush(connection);
    if (word.size() == connection.word.size()) {
        connection.word.swapSameWidth(word);
    } else {
        assignOtherWidth(connection, word);
    }
    connection.pushed = true;
}

inline bool PushSync::PushConnection::update() {
    const bool delivers = pushed;
    if (queued.queue) {
        if (delivers) {
            *queued.clearedOnDelivery = false;
            stalled = queued.queue->take(word);
            pushed = false;
        } else {
            stalled = queued.queue->isFull();
        }
        return delivers;
    }
    if (delivers) {
        sink.pushInput(sinkPort, word);
        pushed = false;
    }
    stalled = sink.isPushInputStalled(sinkPort);
    return delivers;
}

inline bool PushSourceSync::updateConnections() {
    bool moved = false;
    for (const std::shared_ptr<PushConnection>& slot : m_outputs.links()) {
        PushConnection* const connection = slot.get();
        if (!connection) throwNotConnected(static_cast<t_port_number>(&slot - m_outputs.links().data()), VELSIM_HERE);
        moved |= connection->update();
    }
    return moved;
}

inline PushSync::PushConnection& PushSinkSync::getPushInputConnection(t_port_number input) const {
    PushConnection* const connection = m_inputs.linkOf(input);
    if (!connection) throwNotConnected(input, VELSIM_HERE);
    return *connection;
}

inline bool PushSinkSync::isPushInputDone(t_port_number input) const {
    const PushConnection& connection = getPushInputConnection(input);
    return !connection.pushed && connection.source.isPushOutputDone(connection.sourcePort);
}

}  // namespace vadarovozu
