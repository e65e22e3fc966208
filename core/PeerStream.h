#pragma once

namespace vadarovozu {

/// A stream that leads out of the process, to a peer that may be blocked waiting on it. A block derives from it beside
/// its port sides.
///
/// When a simulation fails, its end (`endSimulation`) aborts every such stream once the failure is stored or the handle
/// put in error, so that a peer which waits for data or space returns at once, and finds the handle in error, instead
/// of waiting for ever. A clean halt leaves the streams alone: the peer may still read what the design sent before it.
class PeerStream {
public:
    /// Best effort: it never throws, and never waits for the peer.
    virtual void abortForFailure() noexcept = 0;

protected:
    PeerStream() = default;
    PeerStream(const PeerStream&) = default;
    PeerStream& operator=(const PeerStream&) = default;
    ~PeerStream() = default;
};

}  // namespace vadarovozu
