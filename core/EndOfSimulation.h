#pragma once

#include <span>
#include <string>

namespace vadarovozu {

class BufferedOutput;
class ManagerDesignSync;

// What a simulation that has ended for good still owes the files, the processes and the other simulations around it,
// since its handle can be neither reset nor destroyed. These are for a design whose thread has stopped, or is about to.

/// Writes out every block's `BufferedOutput`, as far as it goes. Each that fails adds a line to the result, and the
/// others are still written.
std::string writeOutBufferedOutput(const ManagerDesignSync& design);
/// The same for `outputs` alone.
std::string writeOutBufferedOutput(std::span<BufferedOutput* const> outputs);

/// Aborts every `PeerStream`, so that a peer blocked on one returns.
void abortPeerStreams(const ManagerDesignSync& design);

/// Tells every block that the simulation has ended for good (`ManagerBlockSync::onSimulationAborted`), so that it lets
/// go of what it shares with other simulations. What a block throws is ignored, and the others still hear of it.
void announceEnd(const ManagerDesignSync& design);

}  // namespace vadarovozu
