/*
 * Connects pull outputs to pull inputs and handles what lies outside the normal cycle: copies,
 * dropped pulls and errors. Ports are registered first, and the sink's side then makes the link.
 * Both sides' tables share ownership of it, but only the sink drives it, through the inline cycle
 * code whose flags are cleared and reported on here.
 */
#include "core/PullSync.h"

#include "core/SimException.h"

namespace vadarovozu {

std::shared_ptr<Connection> PullSync::PullConnection::clone() const {
    return std::make_shared<PullConnection>(*this);
}

t_port_number PullSourceSync::registerPullOutput(const std::string& name) {
    registerIOClass(name, ioPull);
    return m_outputs.add(name);
}

t_port_number PullSinkSync::registerPullInput(const std::string& name) {
    registerIOClass(name, ioPull);
    return m_inputs.add(name);
}

t_connection_handle PullSinkSync::connectPullInput(t_port_number input, PullSourceSync& source, t_port_number output) {
    // Both tables get their slots before the checks, so after a refused call too,
    // `updateConnections` throws for an input left without a link.
    auto& inputs = m_inputs.slots();
    auto& outputs = source.m_outputs.slots();
    if (input >= inputs.size()) VELSIM_THROW("Not a valid port: %1%", input);
    if (output >= outputs.size()) VELSIM_THROW("Not a valid remote port: %1%", output);
    if (inputs[input]) VELSIM_THROW("Cannot re-connect input: %1%", getPullInputName(input));
    outputs[output] = inputs[input] = std::make_shared<PullConnection>(source, output, *this, input);
    return {inputs[input].get()};
}

t_connection_handle PullSinkSync::connectPullInput(const std::string& input, PullSourceSync& source,
                                                   const std::string& output) {
    // The first port of that name is taken. Of two unnamed inputs, both listed as "anon_input",
    // only the first is found here; the other needs its number.
    const std::optional<t_port_number> to = m_inputs.find(input);
    if (!to) VELSIM_THROW("Invalid input: %1%", input);
    const std::optional<t_port_number> from = source.m_outputs.find(output);
    if (!from) VELSIM_THROW("Invalid source output name %1%", output);
    return connectPullInput(*to, source, *from);
}

void PullSinkSync::dropPulls(bool empty) {
    for (const std::shared_ptr<PullConnection>& connection : *this) {
        if (!connection) continue;
        // Otherwise the next update would tell the source of a pull made before the reset or
        // abort.
        connection->pulled = false;
        connection->empty = empty;
        connection->done = false;
    }
}

void PullSinkSync::throwNotConnected(t_port_number input, const char* function, const char* file, int line) const {
    throwFormatted({.function = function, .file = file, .line = line}, "Input not connected: %1%",
                   getPullInputName(input));
}

void PullSinkSync::throwRefusedPull(const PullConnection& connection, const char* function, const char* file,
                                    int line) const {
    const SourceLocation where{.function = function, .file = file, .line = line};
    const std::string name = getPullInputName(connection.sinkPort);
    // A pull is refused only if the input is empty or already pulled, so what passes this test is
    // a double pull.
    if (connection.empty) throwFormatted(where, "Tried to pull from empty input: %1%", name);
    throwFormatted(where, "Tried to double pull from input: %1%", name);
}

}  // namespace vadarovozu
