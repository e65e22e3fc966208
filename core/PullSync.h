#pragma once

#include <memory>
#include <string>

#include "core/DynamicVarUInt.h"
#include "core/ManagerSync.h"
#include "core/Ports.h"

namespace vadarovozu {

class PullSinkSync;
class PullSourceSync;

/// Pull links: the source keeps a word on offer, and the sink takes it when it likes.
///
/// The sink can use a pulled word at once. The source learns of the pull at the start of the next cycle.
class PullSync {
public:
    struct PullConnection final : Connection {
        PullConnection(PullSourceSync& from, t_port_number output, PullSinkSync& to, t_port_number input)
            : source(from), sourcePort(output), sink(to), sinkPort(input) {}

        std::shared_ptr<Connection> clone() const override;

        /// The first phase of a cycle: tells the source of the pull in the cycle before, then samples its flags.
        /// Returns whether a word moved.
        bool update();

        PullSourceSync& source;
        const t_port_number sourcePort;
        PullSinkSync& sink;
        const t_port_number sinkPort;
        bool pulled = false;  ///< The source has yet to learn that its word was taken.
        bool empty = false;   ///< As sampled at the start of this cycle, like `done`.
        bool done = false;
    };
};

/// The side of a block that has pull outputs.
class PullSourceSync : public PullSync, public virtual ManagerBlockSync {
public:
    /// The word on offer. It must stay the same until `pullOutput`.
    virtual const Data& peekOutput(t_port_number output) const = 0;
    /// The word on offer was taken. Called before any block runs in this cycle.
    virtual void pullOutput(t_port_number output) = 0;
    /// Asked at the start of each cycle, after `pullOutput`. Answering false is a promise to offer a word in this
    /// cycle.
    virtual bool isPullOutputEmpty(t_port_number output) const = 0;
    /// Whether the output will never offer a word again.
    virtual bool isPullOutputDone(t_port_number) const { return false; }

    t_port_number registerPullOutput(const std::string& name);
    std::string getPullOutputName(t_port_number output) const { return m_outputs.nameOf(output); }

private:
    friend class PullSinkSync;
    PortTable<PullConnection> m_outputs;
};

/// The side of a block that has pull inputs. It drives their connections.
class PullSinkSync : public PullSync, public virtual ManagerBlockSync {
public:
    t_port_number registerPullInput(const std::string& name);
    std::string getPullInputName(t_port_number input) const { return m_inputs.nameOf(input); }

    /// An input is connected once.
    t_connection_handle connectPullInput(t_port_number input, PullSourceSync& source, t_port_number output);
    t_connection_handle connectPullInput(const std::string& input, PullSourceSync& source, const std::string& output);

    // For `runCycle`. Each throws for an input that is not connected.

    bool isPullInputEmpty(t_port_number input) const { return getPullInputConnection(input).empty; }
    bool isPullInputDone(t_port_number input) const { return getPullInputConnection(input).done; }
    /// Done, and with no word left on offer.
    bool isPullInputDrained(t_port_number input) const { return isPullInputDone(input) && isPullInputEmpty(input); }
    /// At most once per cycle, and not while the input is empty; otherwise it throws. The word is valid for this cycle.
    const Data& pullInput(t_port_number input);
    PullConnection& getPullInputConnection(t_port_number input) const;

    // For the runner.

    /// The first phase of a cycle: completes the pulls and samples the flags. Returns whether a word moved.
    bool updateConnections();
    /// Forgets the pulls of the last cycle. Until the next cycle, inputs read as empty after a reset and as not empty
    /// after an abort.
    void resetConnections() { dropPulls(true); }
    void abortConnections() { dropPulls(false); }

    /// The connections by input number, null where there is none.
    auto begin() const { return m_inputs.links().begin(); }
    auto end() const { return m_inputs.links().end(); }

private:
    void dropPulls(bool empty);
    // Each inline thrower hands its place on in pieces, which a call passes in registers: a caller in the cycle then
    // stores nothing before it knows that it throws.
    [[noreturn]] void throwNotConnected(t_port_number input, SourceLocation where) const {
        throwNotConnected(input, where.function, where.file, where.line);
    }
    [[noreturn]] void throwRefusedPull(const PullConnection& connection, SourceLocation where) const {
        throwRefusedPull(connection, where.function, where.file, where.line);
    }
    [[noreturn, gnu::cold]] void throwNotConnected(t_port_number input, const char* function, const char* file,
                                                   int line) const;
    [[noreturn, gnu::cold]] void throwRefusedPull(const PullConnection& connection, const char* function,
                                                  const char* file, int line) const;

    PortTable<PullConnection> m_inputs;
};

inline PullSync::PullConnection& PullSinkSync::getPullInputConnection(t_port_number input) const {
    PullConnection* const connection = m_inputs.linkOf(input);
    if (!connection) throwNotConnected(input, VELSIM_HERE);
    return *connection;
}

inline const Data& PullSinkSync::pullInput(t_port_number input) {
    PullConnection& connection = getPullInputConnection(input);
    if (connection.empty || connection.pulled) throwRefusedPull(connection, VELSIM_HERE);
    connection.pulled = true;
    return connection.source.peekOutput(connection.sourcePort);
}

inline bool PullSync::PullConnection::update() {
    const bool consumes = pulled;
    if (consumes) {
        source.pullOutput(sourcePort);
        pulled = false;
    }
    empty = source.isPullOutputEmpty(sourcePort);
    done = source.isPullOutputDone(sourcePort);
    return consumes;
}

inline bool PullSinkSync::updateConnections() {
    bool moved = false;
    for (const std::shared_ptr<PullConnection>& slot : m_inputs.links()) {
        PullConnection* const connection = slot.get();
        if (!connection) throwNotConnected(static_cast<t_port_number>(&slot - m_inputs.links().data()), VELSIM_HERE);
        moved |= connection->update();
    }
    return moved;
}

}  // namespace vadarovozu
