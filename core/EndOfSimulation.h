#pragma once

#include <string>

namespace vadarovozu {

class ManagerDesignSync;

// What a simulation that has failed still owes the files and processes around it, since its handle can be neither
// reset nor destroyed. Both are for a design whose thread has stopped, or is about to.

/// Writes out every block's `BufferedOutput`, as far as it goes. Each that fails adds a line to the result, and the
/// others are still written.
std::string writeOutBufferedOutput(const ManagerDesignSync& design);

/// Aborts every `PeerStream`, so that a peer blocked on one returns.
void abortPeerStreams(const ManagerDesignSync& design);

}  // namespace vadarovozu
