#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/PushSync.h"
#include "net/FrameGatherer.h"
#include "net/FrameSender.h"
#include "net/FrameWord.h"
#include "net/SocketDataWord.h"
#include "net/SocketTable.h"
#include "net/TCPRxOutput.h"
#include "net/TOEMappedMemory.h"
#include "tcpip/src/core/ipv4/ip_addr.h"

namespace vadarovozu {

struct netif;
struct pbuf;

/// The card's TCP offload engine. It terminates TCP connections for the kernels, on the process's one TCP/IP stack,
/// in which it owns one network interface.
///
/// Frames arrive on "net_mac_rx"; each is also passed on to "up_mac_rx", and those for IPv4 go to the stack. The
/// stack's frames leave on "net_mac_tx", taking turns with the frames that come in on "up_mac_tx". Kernels send a
/// socket's data as packets of socket data words on "tx", and receive what the peers sent on the receive outputs,
/// added by name, one packet per message of the socket's decoder. The host drives the sockets through the control
/// memory "toe_host_if".
///
/// Several engines may run in one process, each on its own thread. They need distinct IPv4 addresses, and they share
/// the stack under its lock (`NetStack`), which every step that reaches the stack takes.
class TCPSync : public PushSinkSync, public PushSourceSync {
public:
    enum RxMode { rxFramed = 0, rxPerSocket = 1, rxFIX = 2, rxSoupBinTCP = 3, rxETI = 4 };

    static constexpr unsigned TOE_MEM_WIDTH = toe::kWidth;
    static constexpr unsigned TOE_MEM_DEPTH = toe::kDepth;
    static constexpr unsigned RX_DECODE_MEM_WIDTH = 36;
    static constexpr unsigned RX_DECODE_MEM_DEPTH = 16384;
    static constexpr int NET_MAC_TX_MAX_QUEUE_LENGTH = 144000;

    /// Whether the process's stack has been started. Guarded by the stack's lock.
    static bool m_netstack_initialised;

    TCPSync(const std::string& name, RxMode mode);

    /// A receive output, whose number is the next free one. A repeated name throws; an id already taken keeps the
    /// output that it names.
    void addRxOutput(const std::string& name, int id);

    RxMode getRxMode() const { return m_rxMode; }
    const TOEMappedMemoryPtr& getTOEMemory() const { return m_controlMemory; }
    /// "rx_decode", or null in the framed mode.
    const AbstractMappedMemory* getDecodeMemory() const { return m_decodeMemory.get(); }
    /// Null while the interface is down.
    netif* getInterface() const { return m_interface.get(); }
    /// The engine's IPv4 address from the control memory, as the stack takes it.
    ip_addr_t getOwnAddress() const;

    bool isPushInputStalled(t_port_number input) const override;
    ~TCPSync() override;
    /// The first word on "tx" or "up_mac_tx" fixes the width of the input's later words.
    void pushInput(t_port_number input, const Data& word) override;
    bool runCycle() override;
    void reset() override;
    /// Lets go of the stack as the destruction does, so that other simulations get all of it and the engine's peers are
    /// answered by the stack instead of waiting on it.
    void onSimulationEnded() override;
    void setSimParameter(const std::string&, const std::string&) override {}

    // For the connections and the decoders, under the stack's lock.

    /// Throws for an output that was never added, naming it.
    void enqueRxPacket(const std::string& name, TCPConnection& connection, RxBytes data, int confirmed);
    void enqueRxPacket(int id, TCPConnection& connection, RxBytes data, int confirmed);
    bool hasInFlightRxPackets(const TCPConnection& connection) const;
    void clearRxPackets(const TCPConnection& connection, bool keepHead);
    /// A frame that the stack sends through the interface.
    void enqueNetMacTxPacket(const pbuf* frame);

    /// Keeps an exception of a stack callback, which the engine raises in its next cycle or command: the callback
    /// may run on the thread of another simulation.
    void noteFailure(std::exception_ptr failure);
    /// Asks for a cycle that retries what the connections could not do inside the stack.
    void requestFollowUp() { m_followUp = true; }

    // For the control memory.

    TCPConnection& getOrAddConnection(int socket) { return m_sockets.getOrAdd(socket); }
    /// Throws "Selected undefined socket".
    TCPConnection& getConnection(int socket) const { return m_sockets.get(socket); }
    /// Runs the command of the command word, bringing the interface up first once the addresses are complete.
    void dispatchMappedMemoryEvents();
    /// Sets the control memory's two constant bytes again.
    void initMappedMemory() { m_controlMemory->initIdentity(); }

    /// The hardware address from the control memory, first byte first.
    void fillInterface(netif& interface) const;

private:
    /// A packet from "tx" on its way to its socket.
    struct TxPath {
        std::optional<SocketDataWord> word;  ///< Delivered and not yet taken.
        FrameGatherer packet;
        bool complete = false;  ///< The packet's last word is in.
        int handed = 0;         ///< Bytes of it that the stack has taken.

        void clear() {
            word.reset();
            packet.clear();
            complete = false;
            handed = 0;
        }
    };

    bool runSteps();
    bool handleNetAndUpMacRx();
    bool handleTx();
    /// Adds a word to the packet under way; a word outside a packet is dropped. Sets `complete` at its last word.
    void gatherTxWord(const SocketDataWord& word);
    void passNetMacRxToNetStack();
    void initNetworkIf();
    void removeNetworkIf();
    /// Aborts every connection and removes the interface. Under the stack's lock.
    void releaseStack();
    void rethrowFailure();

    const t_port_number m_txInput;
    std::map<std::string, TCPRxOutput> m_outputsByName;
    std::unordered_map<int, TCPRxOutput*> m_outputsById;
    std::vector<TCPRxOutput*> m_outputs;  ///< In the order of their names.
    const t_port_number m_netMacRxInput;
    const t_port_number m_netMacTxOutput;
    const t_port_number m_upMacTxInput;
    const t_port_number m_upMacRxOutput;
    TOEMappedMemoryPtr m_controlMemory;
    AbstractMappedMemoryPtr m_decodeMemory;
    const RxMode m_rxMode;
    SocketTable m_sockets;

    std::optional<FrameWord> m_netMacRxWord;
    Data m_netMacRxData;  ///< The same word as it came, for "up_mac_rx".
    std::optional<FrameWord> m_upMacTxWord;
    Data m_upMacTxData;  ///< The last word as it came, which fixes the input's width.
    FrameGatherer m_frame;
    FrameSender m_sender;
    TxPath m_tx;
    Data m_txData;  ///< The same for "tx".

    std::unique_ptr<netif> m_interface;
    bool m_followUp = false;
    std::exception_ptr m_failure;
};

/// The bytes as two lower-case hexadecimal digits each. The stream's flags are restored; its fill stays '0'.
void printHex(std::ostream& out, const unsigned char* data, int length);

}  // namespace vadarovozu
