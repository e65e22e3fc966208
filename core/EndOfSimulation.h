#pragma once

#include <functional>
#include <string>

namespace vadarovozu {

class ManagerDesignSync;

/// How a simulation has ended for good.
enum class Ending {
    halt,     ///< A clean halt of its own: the peers may still read what the design sent them.
    failure,  ///< A failure of its own, or a host's call that put it in error.
};

/// Makes the end known to whoever waits for it, given the lines of the write errors. Where the caller is handling the
/// exception that ended the simulation, `publish` runs while that is still the exception being handled; except when
/// an output fails at a halt, which then ends the simulation as a failure: `publish` is told so, and runs while that
/// output's exception is being handled.
using PublishEnd = std::function<void(Ending ending, const std::string& writeErrors)>;

/// What a simulation that has ended for good still owes the files, the processes and the other simulations around it,
/// since its handle can be neither reset nor destroyed. For a design whose thread has stopped or is about to, once.
///
/// In this order, each step for a reason:
/// 1. every block's `BufferedOutput` is written out, as far as it goes: each that fails adds a line to the write
///    errors, and the others are still written. It comes first, so that nothing later can cost the user the output,
///    and a halt whose output fails is known to be a failure before anyone hears of it.
/// 2. every block hears of the end (`ManagerBlockSync::onSimulationEnded`) and lets go of what it shares with other
///    simulations; what one throws is ignored. A host thread that learns of the end may at once read the files or
///    start another simulation, which must find the stack and the names let go.
/// 3. `publish`.
/// 4. after a failure, and only then, every `PeerStream` is aborted, so that a peer blocked on one returns. After
///    publishing, so that such a peer finds the handle in error.
///
/// Throws only what `publish` throws, and then aborts no stream.
void endSimulation(const ManagerDesignSync& design, Ending ending, const PublishEnd& publish);

}  // namespace vadarovozu
