#pragma once

#include <cstdint>
#include <deque>

#include "core/PushSync.h"
#include "net/RxDecoder.h"

namespace vadarovozu {

class TCPConnection;

/// One receive output of the offload engine: a queue of received packets, which leave as socket data words, one word
/// per cycle while the output is not stalled.
///
/// The bytes of a word are confirmed to the stack as the word leaves, so a peer can send only as fast as the kernels
/// take its data. Under the network stack's lock, like all that the stack's callbacks reach.
class TCPRxOutput {
public:
    TCPRxOutput(PushSourceSync& block, t_port_number output);

    /// Queues a packet of the connection's current control block. Its first `confirmed` bytes need no confirmation.
    void enquePacket(TCPConnection& connection, RxBytes data, int confirmed);

    /// Whether some but not all of a packet of that connection has left.
    bool hasInFlightPacket(const TCPConnection& connection) const;

    /// Drops the connection's packets, except the one at the head if `keepHead` is set.
    void clearPackets(const TCPConnection& connection, bool keepHead);

    void reset();

    /// Sends the next word, if any. Returns whether it did.
    bool runCycle();

private:
    struct QueuedPacket {
        TCPConnection* connection;
        uint32_t generation;  ///< Of the connection's control block that the bytes came from.
        RxBytes data;
        int confirmed;
    };

    PushSourceSync& m_block;
    const t_port_number m_output;
    int m_position = 0;  ///< Bytes of the head packet sent already.
    std::deque<QueuedPacket> m_queue;
    Data m_word;  ///< Kept, so that sending allocates nothing.
};

}  // namespace vadarovozu
