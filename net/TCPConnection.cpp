#include "net/TCPConnection.h"

#include <algorithm>
#include <exception>

#include "core/Notice.h"
#include "core/SimException.h"
#include "net/ControlMap.h"
#include "net/SocketDataWord.h"
#include "net/TCPSync.h"
#include "net/TOEMappedMemory.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu {
namespace {

TCPConnection::Role& roleOf(void* arg) {
    return *static_cast<TCPConnection::Role*>(arg);
}

/// An exception must not pass through the stack into another simulation's thread: the engine that owns the
/// connection keeps it, and raises it in its own next step.
template <class Work>
void guarded(TCPConnection& connection, Work work) {
    try {
        work();
    } catch (...) {
        connection.getOwner().noteFailure(std::current_exception());
    }
}

bool discardsData(tcp_state state) {
    return state == CLOSED || state == FIN_WAIT_1 || state == FIN_WAIT_2 || state == CLOSING || state == TIME_WAIT;
}

eth_addr peerMacOf(const TOEMappedMemory& words, int socket) {
    const uint64_t low = words.getConnectionField(socket, toe::kPeerMacLow, toe::kPeerMacLowBytes);
    const uint64_t high = words.getConnectionField(socket, toe::kPeerMacHigh, toe::kPeerMacHighBytes);
    return {{static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high), static_cast<uint8_t>(low >> 24),
             static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low)}};
}

void confirm(tcp_pcb* pcb, int bytes) {
    // The stack takes a window's worth at a time.
    while (bytes > 0) {
        const int piece = std::min<int>(bytes, kTcpWindow);
        tcp_recved(pcb, static_cast<uint16_t>(piece));
        bytes -= piece;
    }
}

err_t tcp_accept_callback(void* arg, tcp_pcb* pcb, err_t /*err*/) {
    TCPConnection::Role& role = roleOf(arg);
    guarded(role.connection, [&] { role.connection.simAccepted(pcb); });
    return ERR_OK;
}

err_t tcp_connect_callback(void* arg, tcp_pcb* pcb, err_t /*err*/) {
    TCPConnection::Role& role = roleOf(arg);
    guarded(role.connection, [&] { role.connection.simConnected(pcb); });
    return ERR_OK;
}

err_t tcp_recv_callback(void* arg, tcp_pcb* pcb, pbuf* p, err_t /*err*/) {
    PbufPtr chain(p);
    TCPConnection::Role& role = roleOf(arg);
    if (!chain) {
        guarded(role.connection, [&] { role.connection.simClosed(role.closing, pcb); });
        return ERR_OK;
    }
    if (role.closing || discardsData(pcb->state)) {
        tcp_recved(pcb, chain->tot_len);
        return ERR_OK;
    }
    RxBytes bytes(chain->tot_len);
    pbuf_copy_partial(chain.get(), bytes.data(), chain->tot_len, 0);
    chain.reset();
    guarded(role.connection, [&] { role.connection.simReceived(std::move(bytes)); });
    return ERR_OK;
}

void tcp_error_callback(void* arg, err_t err) {
    TCPConnection::Role& role = roleOf(arg);
    if (err != ERR_ABRT && err != ERR_RST && err != ERR_CLSD) {
        printNotice("NETSTACK error %1% on socket %2%\n", static_cast<int>(err), role.connection.getSocket());
    }
    guarded(role.connection, [&] { role.connection.simDropped(role.closing, err); });
}

}  // namespace

void detachControlBlock(tcp_pcb* pcb) {
    tcp_arg(pcb, nullptr);
    tcp_recv(pcb, nullptr);
    tcp_sent(pcb, nullptr);
    tcp_err(pcb, nullptr);
    tcp_poll(pcb, nullptr, 0);
    if (pcb->state == LISTEN) tcp_accept(pcb, nullptr);
}

void releaseControlBlock(tcp_pcb* pcb, bool withReset) {
    detachControlBlock(pcb);
    // The stack abandons no listener; closing one frees it at once.
    pcb->state == LISTEN ? void(tcp_close(pcb)) : tcp_abandon(pcb, withReset);
}

TCPConnection::TCPConnection(TCPSync& owner, int socket) : m_owner(owner), m_socket(socket) {}

TCPConnection::~TCPConnection() {
    dropCurrent(false);
    dropClosing(true, false);
}

void TCPConnection::simListen() {
    tcp_pcb* pcb = beginOpening();
    if (!pcb) VELSIM_THROW("Socket %1% cannot listen: the network stack has no control block left", m_socket);
    const ip_addr_t own = m_owner.getOwnAddress();
    const auto port = static_cast<uint16_t>(memory().getConnectionField(m_socket, toe::kPorts, toe::kLocalPort));
    pcb->sock_options |= SOF_REUSEADDR;
    pcb->netif = m_owner.getInterface();
    if (tcp_bind(pcb, &own, port) != ERR_OK) {
        tcp_close(pcb);
        VELSIM_THROW("Cannot bind socket %1% to port %2%", m_socket, port);
    }
    tcp_pcb* listener = tcp_listen_with_backlog(pcb, 1);
    if (!listener) {
        tcp_close(pcb);
        VELSIM_THROW("Socket %1% cannot listen on port %2%", m_socket, port);
    }
    tcp_arg(listener, &m_current);
    tcp_accept(listener, tcp_accept_callback);
    listener->netif = m_owner.getInterface();
    m_pcb = listener;
    m_listening = true;
    m_listenAgain = false;
    bump();
}

void TCPConnection::simConnect() {
    tcp_pcb* pcb = beginOpening();
    if (!pcb) return failConnect(ERR_MEM);
    const ip_addr_t own = m_owner.getOwnAddress();
    tcp_bind(pcb, &own, static_cast<uint16_t>(memory().getConnectionField(m_socket, toe::kPorts, toe::kLocalPort)));
    netif* const interface = m_owner.getInterface();
    pcb->netif = interface;

    const auto peerPort = static_cast<uint16_t>(memory().getConnectionField(m_socket, toe::kPorts, toe::kPeerPort));
    const ip_addr_t peer = networkAddressOf(memory().getConnectionField(m_socket, toe::kPeerAddress, toe::kAddress));
    const eth_addr mac = peerMacOf(memory(), m_socket);
    // The stack sends no ARP request, so this entry is how the first segment finds the peer.
    etharp_add_static_entry_netif(interface, &peer, &mac);

    // So that a refusal or a timeout of the handshake is heard.
    tcp_err(pcb, tcp_error_callback);
    if (const err_t result = tcp_connect(pcb, &peer, peerPort, tcp_connect_callback); result != ERR_OK) {
        detachControlBlock(pcb);
        tcp_close(pcb);
        return failConnect(result);
    }
    m_pcb = pcb;
    m_listening = false;
    m_listenAgain = false;
    bump();
}

void TCPConnection::simClose() {
    memory().setConnectionField(m_socket, toe::kCloseControl, toe::kClose, 0);
    clearPackets(true);
    refresh();
    const uint64_t code = stateCode();
    if (!m_pcb) {
        // Waiting for the peer's FIN already, or nothing left to close.
        if (!(m_closing && code == toe::stClosing)) setEnded();
        return;
    }
    if (!m_synchronised) {
        dropCurrent(true);
        setEnded();
        return;
    }
    dropClosing(false, false);
    m_closing = std::exchange(m_pcb, nullptr);
    m_synchronised = false;
    bump();
    tcp_arg(m_closing, &m_closingRole);
    if (code == toe::stPeerClosed) {
        // Nothing more is to come from the peer: the block finishes by itself.
        tcp_recv(m_closing, nullptr);
        tcp_err(m_closing, nullptr);
        tryClose(false);
        setEnded();
        return;
    }
    setStateCode(toe::stClosing);
    tryClose(true);
}

void TCPConnection::simAbort(bool withReset) {
    dropCurrent(withReset);
    dropClosing(true, withReset);
    m_listenAgain = false;
    setStateCode(toe::stIdle);
    memory().setConnectionField(m_socket, toe::kAbortControl, toe::kAbortWithReset, 0);
    clearPackets(false);
}

void TCPConnection::simAccepted(tcp_pcb* pcb) {
    refresh();
    if (m_pcb && m_pcb != pcb) {
        // The listener, if the stack has kept it: this socket serves one peer.
        releaseControlBlock(std::exchange(m_pcb, nullptr), true);
    }
    adopt(pcb);
    TOEMappedMemory& words = memory();
    words.setConnectionField(m_socket, toe::kPorts, toe::kPeerPort, pcb->remote_port);
    words.setConnectionField(m_socket, toe::kPeerAddress, toe::kAddress, netstack_ntohl(pcb->remote_ip.addr));
    setStateCode(toe::stEstablished);
    replaceDecoder();
}

void TCPConnection::simConnected(tcp_pcb* pcb) {
    adopt(pcb);
    setStateCode(toe::stEstablished);
    replaceDecoder();
}

void TCPConnection::simClosed(bool closing, tcp_pcb* pcb) {
    if (closing) {
        if (pcb != m_closing) return;
        detachControlBlock(std::exchange(m_closing, nullptr));
        m_closePending = false;
        if (stateCode() == toe::stClosing) setEnded();
    } else if (pcb == m_pcb) {
        if (stateCode() == toe::stClosing) {
            setEnded();
        } else {
            setStateCode(toe::stPeerClosed);
        }
    }
}

void TCPConnection::simReceived(RxBytes data) {
    if (m_decoder) m_decoder->decode(std::move(data));
}

void TCPConnection::simDropped(bool closing, err_t /*reason*/) {
    if (closing) {
        m_closing = nullptr;
        m_closePending = false;
        if (stateCode() == toe::stClosing) setEnded();
        return;
    }
    m_pcb = nullptr;
    m_synchronised = false;
    m_listening = false;
    bump();
    if (stateCode() == toe::stListen) {
        // The only peer of a listen never completed its handshake: the socket waits for the next.
        m_listenAgain = true;
        m_owner.requestFollowUp();
        return;
    }
    clearPackets(true);
    setEnded();
}

int TCPConnection::simSend(const uint8_t* data, int length, int& handed) {
    const uint64_t code = stateCode();
    if ((code != toe::stEstablished && code != toe::stPeerClosed) || !m_synchronised || !m_pcb) return 1;
    // The stack takes a write only whole. A packet that it could not take so even with nothing queued, being longer
    // than its send buffer or than its queue holds in segments of the peer's MSS, goes in pieces as room opens.
    const int whole = std::min<int>(kTcpSendBuffer, kTcpSendQueueLength * m_pcb->mss);
    if (handed == 0 && length <= whole) {
        const err_t result = tcp_write(m_pcb, data, static_cast<uint16_t>(length), TCP_WRITE_FLAG_COPY);
        if (result == ERR_OK) {
            handed = length;
            return 0;
        }
        // With nothing of its own queued, no acknowledgement of this connection will make room: what the write
        // lacks are segments and memory that every connection of the process shares, which other connections may
        // never leave free all at once. So it goes in pieces too.
        if (result != ERR_MEM || m_pcb->snd_queuelen != 0) return 2;
    }
    while (handed < length) {
        const int piece = std::min<int>(length - handed, tcp_write_piece(m_pcb));
        if (piece <= 0) return 2;
        // Only the packet's end is pushed.
        const uint8_t more = handed + piece < length ? TCP_WRITE_FLAG_MORE : 0;
        if (tcp_write(m_pcb, data + handed, static_cast<uint16_t>(piece), TCP_WRITE_FLAG_COPY | more) != ERR_OK) {
            return 2;
        }
        handed += piece;
    }
    return 0;
}

void TCPConnection::simConfirmReceived(int bytes, uint32_t generation) {
    if (generation == m_generation) confirmReceived(bytes);
}

void TCPConnection::confirmReceived(int bytes) {
    if (m_synchronised && m_pcb) confirm(m_pcb, bytes);
}

bool TCPConnection::simIsListening() {
    refresh();
    return m_pcb && m_pcb->state == LISTEN;
}

void TCPConnection::clearPackets(bool keepHead) {
    if (m_decoder) m_decoder->reset();
    m_owner.clearRxPackets(*this, keepHead);
}

void TCPConnection::afterStackInput() {
    if (m_listening) refresh();
}

void TCPConnection::followUp() {
    if (m_closePending && m_closing) tryClose(stateCode() == toe::stClosing);
    if (std::exchange(m_listenAgain, false) && stateCode() == toe::stListen) simListen();
}

void TCPConnection::enqueRxPacket(const std::string& name, RxBytes data, int confirmed) {
    m_owner.enqueRxPacket(name, *this, std::move(data), confirmed);
}

void TCPConnection::enqueRxPacket(int id, RxBytes data, int confirmed) {
    m_owner.enqueRxPacket(id, *this, std::move(data), confirmed);
}

TOEMappedMemory& TCPConnection::memory() const {
    return *m_owner.getTOEMemory();
}

uint64_t TCPConnection::stateCode() const {
    return memory().getConnectionField(m_socket, toe::kSocketState, toe::kStateCode);
}

void TCPConnection::setStateCode(uint64_t code) {
    memory().setConnectionField(m_socket, toe::kSocketState, toe::kStateCode, code);
}

void TCPConnection::setEnded() {
    setStateCode(m_owner.hasInFlightRxPackets(*this) ? toe::stDelivering : toe::stIdle);
}

void TCPConnection::failConnect(err_t reason) {
    // The stack is short of what every connect and every answer to a peer's SYN holds until the handshake ends,
    // which a peer can take as well as the host: only this socket fails, as it would if the peer refused.
    printNotice("NETSTACK error %1% on socket %2%\n", static_cast<int>(reason), m_socket);
    clearPackets(true);
    setEnded();
}

tcp_pcb* TCPConnection::beginOpening() {
    // A higher number would reach the kernels as that of another socket.
    if (m_socket > socket_data_word::kMaxSocket) {
        VELSIM_THROW("Socket %1% cannot be opened: socket data carries numbers up to %2% only", m_socket,
                     socket_data_word::kMaxSocket);
    }
    dropCurrent(true);
    dropClosing(false, false);
    tcp_pcb* pcb = tcp_new();
    if (pcb) tcp_arg(pcb, &m_current);
    return pcb;
}

void TCPConnection::refresh() {
    if (!m_pcb || !m_listening) return;
    const auto isMine = [this](const tcp_pcb& pcb) { return pcb.arg == &m_current; };
    if (tcp_find([&](const tcp_pcb& pcb) { return &pcb == m_pcb && isMine(pcb) && pcb.state == LISTEN; })) return;
    // The stack has traded the listener for a half-open connection, which inherited its argument, or the
    // listener is gone altogether.
    m_pcb = tcp_find(isMine);
    m_listening = false;
    if (!m_pcb) {
        m_listenAgain = stateCode() == toe::stListen;
        if (m_listenAgain) m_owner.requestFollowUp();
        return;
    }
    tcp_err(m_pcb, tcp_error_callback);
}

void TCPConnection::adopt(tcp_pcb* pcb) {
    tcp_arg(pcb, &m_current);
    tcp_recv(pcb, tcp_recv_callback);
    tcp_err(pcb, tcp_error_callback);
    tcp_poll(pcb, nullptr, 0);
    pcb->netif = m_owner.getInterface();
    m_pcb = pcb;
    m_synchronised = true;
    m_listening = false;
    m_listenAgain = false;
    bump();
}

void TCPConnection::dropCurrent(bool withReset) {
    while (tcp_pcb* pcb = tcp_find([this](const tcp_pcb& other) { return other.arg == &m_current; })) {
        releaseControlBlock(pcb, withReset);
    }
    m_pcb = nullptr;
    m_synchronised = false;
    m_listening = false;
    bump();
}

void TCPConnection::dropClosing(bool abandon, bool withReset) {
    if (!m_closing) return;
    tcp_pcb* pcb = std::exchange(m_closing, nullptr);
    detachControlBlock(pcb);
    if (abandon || std::exchange(m_closePending, false)) tcp_abandon(pcb, withReset);
    m_closePending = false;
}

void TCPConnection::tryClose(bool awaitsFin) {
    if (tcp_close(m_closing) == ERR_MEM) {
        // The FIN could not be queued: try again in a later cycle.
        m_closePending = true;
        m_owner.requestFollowUp();
        return;
    }
    m_closePending = false;
    const tcp_pcb* alive =
        tcp_find([this](const tcp_pcb& pcb) { return &pcb == m_closing && pcb.arg == &m_closingRole; });
    if (!awaitsFin || !alive || alive->state == TIME_WAIT) {
        // No FIN will come to end the close: the block has gone, or the stack has reset the connection.
        if (alive) detachControlBlock(m_closing);
        m_closing = nullptr;
        if (awaitsFin) setEnded();
    }
}

void TCPConnection::replaceDecoder() {
    m_decoder.reset();
    m_decoder = makeRxDecoder(*this, m_owner.getRxMode(), m_owner.getDecodeMemory(), m_socket);
}

}  // namespace vadarovozu
