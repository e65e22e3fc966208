#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/RxDecoder.h"
#include "tcpip/src/core/byte_order.h"
#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tcpip/src/core/tcp.h"

namespace vadarovozu {

class TCPSync;
class TOEMappedMemory;

/// Takes every callback and the argument away from a block, so that it never reaches a connection again.
void detachControlBlock(tcp_pcb* pcb);
/// Detaches a block and lets it go: a listener is closed, any other block abandoned, with a reset segment if asked.
void releaseControlBlock(tcp_pcb* pcb, bool withReset);

/// An IPv4 address of the control memory, first octet in the top bits, as the stack takes it.
inline ip_addr_t networkAddressOf(uint64_t field) {
    return {netstack_htonl(static_cast<uint32_t>(field))};
}

/// One socket of the offload engine: carries out the host's commands on the stack and hears the stack's events.
///
/// A connection keeps track of every control block that points at it, whether it listens, connects, is half open,
/// established or closing, so that none of them reaches it or the engine's interface once it has let them go. Bytes
/// are confirmed only to the control block that they came from. Everything here runs under the stack's lock.
class TCPConnection final : public RxPacketSink {
public:
    /// What a control block's callback argument points at: the connection, and whether the block is the one that
    /// closes while the socket may already be used again.
    struct Role {
        TCPConnection& connection;
        bool closing;
    };

    TCPConnection(TCPSync& owner, int socket);
    TCPConnection(const TCPConnection&) = delete;
    TCPConnection& operator=(const TCPConnection&) = delete;
    /// Lets go of every control block, without a reset segment.
    ~TCPConnection();

    int getSocket() const { return m_socket; }
    TCPSync& getOwner() const { return m_owner; }
    /// Changes whenever the connection takes or drops its control block.
    uint32_t getGeneration() const { return m_generation; }

    bool operator==(const TCPConnection& other) const { return m_socket == other.m_socket; }

    // Commands. They throw for what the host asked wrongly, and then leave no control block behind.

    void simListen();
    /// A connect that the stack cannot start, for want of a control block or of room for its SYN, ends at once as a
    /// refused one does: the socket goes idle, which raises its interrupt.
    void simConnect();
    void simClose();
    void simAbort(bool withReset);
    void reset() { simAbort(false); }

    // Events of the stack.

    void simAccepted(tcp_pcb* pcb);
    void simConnected(tcp_pcb* pcb);
    /// The peer's FIN, on the block of that role.
    void simClosed(bool closing, tcp_pcb* pcb);
    /// Received bytes, which the decoder takes.
    void simReceived(RxBytes data);
    /// The stack has freed the block of that role, for the reason given.
    void simDropped(bool closing, err_t reason);

    /// Hands the rest of a packet to the stack from byte `handed` on: 0 when all of it is there, 1 when the socket is
    /// not connected, 2 when the stack has no room for now. A packet that the stack could never take whole, longer
    /// than its send buffer or needing more segments of the peer's MSS than a connection may queue, goes in pieces,
    /// in order; so does one that it refuses while nothing of the connection is queued.
    int simSend(const uint8_t* data, int length, int& handed);

    /// Confirms bytes that left a receive output, if they came from the control block that the connection holds.
    void simConfirmReceived(int bytes, uint32_t generation);

    bool simIsListening();

    /// Resets the decoder and drops queued packets, except one half sent if `keepHead` is set.
    void clearPackets(bool keepHead);

    /// Looks after a listener that the stack has traded for a half-open connection.
    void afterStackInput();
    /// Retries what could not be done inside the stack's callbacks or for lack of memory: a close, a new listen.
    void followUp();

    // What the decoder sends.

    void enqueRxPacket(const std::string& name, RxBytes data, int confirmed) override;
    void enqueRxPacket(int id, RxBytes data, int confirmed) override;
    void confirmReceived(int bytes) override;

private:
    TOEMappedMemory& memory() const;
    uint64_t stateCode() const;
    void setStateCode(uint64_t code);
    /// The state of a socket whose connection has ended: 13 while a receive output still delivers its data, else 0.
    void setEnded();

    /// Lets go of the socket's blocks, and makes a new one for a listen or a connect. Null if the stack has none left.
    tcp_pcb* beginOpening();
    /// Ends a connect that the stack could not start, as a refusal by the peer would.
    void failConnect(err_t reason);
    /// Makes sure `m_pcb` is a block that the stack still has.
    void refresh();
    /// Takes over a block that has completed its handshake.
    void adopt(tcp_pcb* pcb);
    /// Drops every block of the current role, closing listeners and abandoning the others.
    void dropCurrent(bool withReset);
    /// Lets the closing block finish by itself, or abandons it if asked or if its close is still to be queued.
    void dropClosing(bool abandon, bool withReset);
    /// Closes `m_closing`. Unless a FIN from the peer is awaited, the block is then left to finish by itself.
    void tryClose(bool awaitsFin);
    void replaceDecoder();
    void bump() { ++m_generation; }

    TCPSync& m_owner;
    const int m_socket;
    Role m_current{*this, false};
    Role m_closingRole{*this, true};
    tcp_pcb* m_pcb = nullptr;      ///< Listening, connecting, half open or synchronised; its argument is `m_current`.
    bool m_synchronised = false;   ///< `m_pcb` has completed its handshake.
    bool m_listening = false;      ///< `m_pcb` was a listener, which the stack frees without a word.
    tcp_pcb* m_closing = nullptr;  ///< Closed by the host, waiting for the peer's FIN; argument `m_closingRole`.
    bool m_closePending = false;   ///< The stack could not queue the FIN of `m_closing` yet.
    bool m_listenAgain = false;    ///< The only handshake of a listen failed.
    uint32_t m_generation = 0;
    std::unique_ptr<TCPRxDecoder> m_decoder;
};

}  // namespace vadarovozu
