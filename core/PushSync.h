#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/DynamicVarUInt.h"
#include "core/ManagerSync.h"
#include "core/Ports.h"
#include "core/WordQueue.h"

namespace vadarovozu {

class PushSinkSync;
class PushSourceSync;

/// Push links: the source sends when it likes, unless the sink has said that it is stalled.
///
/// A word pushed in one cycle is delivered at the start of the next. All words of a link have the width of its first.
class PushSync {
public:
    struct PushConnection;

    /// All that a push input does, for an input that only queues: each word delivered clears a flag of its block (the
    /// queue's `Filling::clearedByWords`) and joins the queue, and the input is stalled while the queue is full. A
    /// block with such an input makes its port operations these, and a link into the input keeps a copy and calls them
    /// itself, without asking the block.
    ///
    /// The one link that fills a queue soon puts its words in unchecked, since the protocol then guarantees what the
    /// checks would find: its words keep the width of the first, slots keep theirs, and its source pushes only when the
    /// queue had room at the start of the cycle, which only this link's own delivery takes up. Whatever else fills the
    /// queue or frees the source (a second link, a direct `put`, an abort) sends the link back to the checks.
    class QueueInput {
    public:
        QueueInput() = default;  ///< None: the block is asked.
        explicit QueueInput(Fifo& queue) : m_queue(&queue) {}

        explicit operator bool() const { return m_queue != &s_none; }
        /// Whether the link's next word may go in without a check. False where there is no queue.
        bool takesUnchecked() const { return m_queue->filling().unchecked; }

        bool isStalled() const { return m_queue->isFull(); }
        /// A word that comes other than by a link's own delivery.
        void put(const Data& word) {
            m_queue->filling().unchecked = false;
            m_queue->filling().clearedByWords = false;
            m_queue->add(word);
        }
        /// A link's delivery while `takesUnchecked`, of a word that the link has no further use for: it is exchanged
        /// with a slot's old word instead of copied. Returns whether the input is stalled now.
        bool putUnchecked(Data& word) {
            Fifo& queue = *m_queue;
            queue.filling().clearedByWords = false;
            return queue.takeUnchecked(word);
        }
        /// The same, checked, at any time. Returns whether the input is stalled now.
        bool putChecked(Data& word) {
            m_queue->filling().clearedByWords = false;
            return m_queue->take(word);
        }
        /// After a link's delivery, with the word that the link keeps: decides whether the next may go in unchecked.
        void judge(const Data& linkWord) const;

        /// Counts a link made to fill the queue; a second sends every link into it to the checks for good.
        void addLink() const;
        /// Sends the link that fills the queue back to the checks, for one delivery at least.
        void distrust() const { m_queue->filling().unchecked = false; }

    private:
        /// Never holds a word, nor is trusted, so that a link into no queue needs no test of its own. Only ever read,
        /// so the links of every simulation may share it.
        static Fifo s_none;

        Fifo* m_queue = &s_none;
    };

    /// All that a push output does in a cycle in which its queue holds words, for an output that only drains a queue:
    /// unless the output is stalled, the oldest word goes out. A block with such an output makes its cycle this while
    /// the queue holds words, and the runner then calls a copy itself, without asking the block.
    class QueueDrain {
    public:
        QueueDrain() = default;  ///< None: the block is asked.
        QueueDrain(Fifo& queue, t_port_number output) : m_queue(&queue), m_output(output) {}

        bool holdsWords() const { return !m_queue->isEmpty(); }
        /// Only while the queue holds words. Returns whether a word went out; throws if the output is not connected.
        bool passOldest(PushSourceSync& side) {
            if (!m_link) return passUnattached(side);
            return passOldest();
        }

        /// Finds the output's link, if it has one yet (it never changes once made), and gives the link's word the
        /// queue's width if it has none yet: the words that it is given will have it. Fails, to leave the checks to
        /// the usual push, for a link whose word has another width.
        bool attach(const PushSourceSync& side);
        /// The same once `attach` has succeeded.
        bool passOldest();

    private:
        // Out of line, so that the cycle of a block that passes words on makes no call.
        [[gnu::noinline]] bool passUnattached(PushSourceSync& side);

        Fifo* m_queue = nullptr;
        t_port_number m_output = 0;
        PushConnection* m_link = nullptr;  ///< Whose word has the queue's width, which it keeps.
    };

    struct PushConnection final : Connection {
        PushConnection(PushSourceSync& from, t_port_number output, PushSinkSync& to, t_port_number input)
            : source(from), sourcePort(output), sink(to), sinkPort(input) {}

        std::shared_ptr<Connection> clone() const override;

        /// The first phase of a cycle: delivers the word pushed in the cycle before, then samples the stall. Returns
        /// whether a word moved.
        bool update();
        /// Whether the source may not push now: it has pushed in this cycle, or the link is stalled. One test of both.
        bool refusesPush() const;

        PushSourceSync& source;
        const t_port_number sourcePort;
        PushSinkSync& sink;
        const t_port_number sinkPort;
        Data word;
        bool pushed = false;   ///< `word` waits to be delivered.
        bool stalled = false;  ///< As sampled at the start of this cycle.
        /// Set where the sink's input only queues: the link then fills the queue itself.
        QueueInput queued;

    private:
        /// A delivery into a queue that is not yet, or no longer, trusted.
        [[gnu::noinline]] bool updateQueueChecked();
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
    /// The same for a word known to have the link's width.
    static constexpr struct SameWidth {
    } sameWidth{};
    static void pushOutputReleasing(PushConnection& connection, Data& word, SameWidth);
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

    /// The output that only drains a queue, set by `drainQueueTo`, if this block is of exactly the class that set it.
    QueueDrain* getQueueDrain() const;

protected:
    /// Says that `drain` is all that the `runCycle` of class `owner` does while the drain's queue holds words. The
    /// runner then calls it itself, but only for a block of exactly that class: a subclass may have a cycle of its own.
    void drainQueueTo(const std::type_info& owner, QueueDrain& drain) {
        m_drain = &drain;
        m_drainOwner = &owner;
    }

private:
    void dropWords(bool stalled);
    // Each inline thrower hands its place on in pieces, which a call passes in registers: a caller in the cycle then
    // stores nothing before it knows that it throws.
    [[noreturn]] static void throwNotConnected(t_port_number output, SourceLocation where) {
        throwNotConnected(output, where.function, where.file, where.line);
    }
    [[noreturn, gnu::cold]] static void throwNotConnected(t_port_number output, const char* function, const char* file,
                                                          int line);
    /// Made out of line with its place, so that a block's cycle that pushes needs no stack for it.
    [[noreturn, gnu::cold, gnu::noinline]] static void throwRefusedPush(const PushConnection& connection);
    /// The first word of a link, or one of another width, which fails.
    [[gnu::cold, gnu::noinline]] static void assignOtherWidth(PushConnection& connection, const Data& word);

    PortTable<PushConnection> m_outputs;
    QueueDrain* m_drain = nullptr;
    const std::type_info* m_drainOwner = nullptr;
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
    /// Says, before the input is connected, that `operations` are all that the `pushInput` and `isPushInputStalled` of
    /// class `owner` do on it. Links made to a block of exactly that class then call them themselves; those made to a
    /// subclass, which may have port operations of its own, call the block as usual.
    void queueInputIn(const std::type_info& owner, t_port_number input, QueueInput& operations);

private:
    friend class PushSourceSync;
    [[noreturn]] void throwNotConnected(t_port_number input, SourceLocation where) const {
        throwNotConnected(input, where.function, where.file, where.line);
    }
    [[noreturn, gnu::cold]] void throwNotConnected(t_port_number input, const char* function, const char* file,
                                                   int line) const;

    PortTable<PushConnection> m_inputs;
    std::vector<QueueInput> m_queuedInputs;      ///< By input number, as far as an input has been queued.
    const std::type_info* m_queuedBy = nullptr;  ///< The class whose operations those queues stand for.
};

inline PushSync::PushConnection& PushSourceSync::getPushOutputConnection(t_port_number output) const {
    PushConnection* const connection = m_outputs.linkOf(output);
    if (!connection) throwNotConnected(output, VELSIM_HERE);
    return *connection;
}

inline bool PushSync::PushConnection::refusesPush() const {
    // The two flags are neighbours (the constructor checks it), and are read together.
    uint16_t both = 0;
    static_assert(sizeof both == sizeof pushed + sizeof stalled);
    std::memcpy(&both, &pushed, sizeof both);
    return both != 0;
}

inline void PushSourceSync::pushOutput(t_port_number output, const Data& word) {
    PushConnection& connection = getPushOutputConnection(output);
    if (connection.refusesPush()) throwRefusedPush(connection);
    connection.word = word;
    connection.pushed = true;
}

inline void PushSourceSync::pushOutputReleasing(PushConnection& connection, Data& word, SameWidth) {
    if (connection.refusesPush()) throwRefusedPush(connection);
    connection.word.swapSameWidth(word);
    connection.pushed = true;
}

inline void PushSourceSync::pushOutputReleasing(PushConnection& connection, Data& word) {
    if (connection.refusesPush()) throwRefusedPush(connection);
    if (word.size() == connection.word.size()) {
        connection.word.swapSameWidth(word);
    } else {
        assignOtherWidth(connection, word);
    }
    connection.pushed = true;
}

inline bool PushSync::QueueDrain::passOldest() {
    PushConnection& link = *m_link;
    if (link.refusesPush()) [[unlikely]] {
        if (link.stalled) return false;
        // Pushed by someone else in this cycle: the usual push says so.
        PushSourceSync::pushOutputReleasing(link, m_queue->release(), PushSourceSync::sameWidth);
        return true;
    }
    // A slot keeps its word until it is refilled, so the word can still go out once removed, and uncopied.
    link.word.swapSameWidth(m_queue->release());
    link.pushed = true;
    return true;
}

inline bool PushSync::PushConnection::update() {
    // Tested first, since it tells that the queue is there as well: most links into a queue soon know it.
    if (queued.takesUnchecked()) {
        // A queue between busy neighbours takes a word in most cycles.
        if (pushed) [[likely]] {
            stalled = queued.putUnchecked(word);
            pushed = false;
            return true;
        }
        stalled = queued.isStalled();
        return false;
    }
    if (queued) return updateQueueChecked();
    const bool delivers = pushed;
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
