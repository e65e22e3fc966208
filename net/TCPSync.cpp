/*
 * Couples a cycle-driven block to the network stack. Pushed words wait in one-word slots until
 * runCycle takes them: MAC words are gathered into frames for the stack, whose callbacks queue
 * received data on the outputs, and words from "tx" are gathered into packets for a connection.
 * Host commands arrive separately, through dispatchMappedMemoryEvents, which also creates the
 * interface once the engine's addresses are there. The interface marks whether the stack is in
 * use, and it goes away on reset, at the end of the simulation or on destruction. Failures inside
 * the output callback are stored and rethrown after the stack has returned.
 */
#include "net/TCPSync.h"

#include <ostream>

#include "core/SimException.h"
#include "net/NetStack.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu {
namespace {

constexpr uint16_t kMtu = 9000;
constexpr uint8_t kInterfaceFlags = kNetifBroadcast | kNetifLinkUp | kNetifArp;
constexpr uint16_t kEthTypeArp = 0x0806;
constexpr int kEthTypeOffset = 12;  // Behind the two MAC addresses, most significant byte first.

err_t eth_output_callback(netif* interface, pbuf* frame) {
    auto* block = static_cast<TCPSync*>(interface->state);
    // An exception must not unwind through the stack's own code, which would be left halfway
    // through its work. The stack is told ERR_OK even then, and rethrowFailure raises the
    // exception later.
    try {
        block->enqueNetMacTxPacket(frame);
    } catch (...) {
        block->noteFailure(std::current_exception());
    }
    return ERR_OK;
}

err_t eth_init_callback(netif* interface) {
    static_cast<const TCPSync*>(interface->state)->fillInterface(*interface);
    return ERR_OK;
}

/// Whether the host has written all of the engine's own MAC and IPv4 address.
bool hasOwnAddresses(const TOEMappedMemory& memory) {
    // Zero counts as not yet written, so an address whose upper or lower three MAC bytes are all
    // zero keeps the interface down.
    return memory.getField(toe::kOwnMacLow, toe::kMacHalf) != 0 &&
           memory.getField(toe::kOwnMacHigh, toe::kMacHalf) != 0 &&
           memory.getField(toe::kOwnAddress, toe::kAddress) != 0;
}

}  // namespace

bool TCPSync::m_netstack_initialised = false;

TCPSync::TCPSync(const std::string& name, RxMode mode)
    : ManagerBlockSync(name),
      m_txInput(registerPushInput("tx")),
      m_netMacRxInput(registerPushInput("net_mac_rx")),
      m_netMacTxOutput(registerPushOutput("net_mac_tx")),
      m_upMacTxInput(registerPushInput("up_mac_tx")),
      m_upMacRxOutput(registerPushOutput("up_mac_rx")),
      m_controlMemory(std::make_shared<TOEMappedMemory>(*this, TOE_MEM_WIDTH, TOE_MEM_DEPTH)),
      m_rxMode(mode),
      m_sockets(*this),
      m_sender(*this, m_netMacTxOutput) {
    registerMappedMemory("toe_host_if", m_controlMemory);
    m_controlMemory->initGlobalData();
    if (mode != rxFramed) m_decodeMemory = registerMappedMemory("rx_decode", RX_DECODE_MEM_WIDTH, RX_DECODE_MEM_DEPTH);
}

TCPSync::~TCPSync() {
    // The stack holds raw pointers to this object and to its connections, so they must be
    // withdrawn before the members are destroyed.
    const NetStack::Guard guard = NetStack::lock();
    releaseStack();
}

void TCPSync::onSimulationEnded() {
    const NetStack::Guard guard = NetStack::lock();
    releaseStack();
}

void TCPSync::releaseStack() {
    // Connections detach their own blocks first; removeNetworkIf then finds only those that no
    // connection holds any more.
    m_sockets.resetAll();
    removeNetworkIf();
}

void TCPSync::addRxOutput(const std::string& name, int id) {
    const t_port_number output = registerPushOutput(name);
    // An output already present under the name is kept, and the id then leads to it. Rebuilding
    // m_outputs instead of appending keeps each output in the list once, so it sends at most one
    // word per cycle.
    TCPRxOutput& added = m_outputsByName.try_emplace(name, *this, output).first->second;
    m_outputsById.try_emplace(id, &added);
    m_outputs.clear();
    for (auto& [outputName, receiveOutput] : m_outputsByName) m_outputs.push_back(&receiveOutput);
}

bool TCPSync::isPushInputStalled(t_port_number input) const {
    // Besides a filled slot, congestion of the sender holds back received frames, since the stack
    // may answer them with more frames to send.
    if (input == m_netMacRxInput) return m_netMacRxWord.has_value() || m_sender.isCongested();
    if (input == m_upMacTxInput) return m_upMacTxWord.has_value();
    if (input == m_txInput) return m_tx.word.has_value();
    return false;
}

void TCPSync::pushInput(t_port_number input, const Data& word) {
    if (input == m_netMacRxInput) {
        m_netMacRxWord = FrameWord::of(word);
        if (m_netMacRxData.size() == word.size() || m_netMacRxData.size() == 0) {
            m_netMacRxData = word;
        } else {
            Data other(word);
            m_netMacRxData.swap(other);
        }
    } else if (input == m_upMacTxInput) {
        m_upMacTxData = word;
        m_upMacTxWord = FrameWord::of(word);
    } else if (input == m_txInput) {
        m_txData = word;
        m_tx.word = SocketDataWord::of(word);
    }
}

bool TCPSync::runCycle() {
    // Without an interface, nothing of the stack refers to this engine, and no other thread comes near it.
    if (!m_interface) return runSteps();
    const NetStack::Guard guard = NetStack::lock();
    const bool active = runSteps();
    // The flag is cleared before the call, so a request made during followUp survives until the
    // next cycle.
    if (std::exchange(m_followUp, false)) m_sockets.followUp();
    if (m_interface) NetStack::tickTimers();
    // Comes last, when no stack function is running any more; the guard releases the lock as the
    // exception leaves.
    rethrowFailure();
    return active;
}

bool TCPSync::runSteps() {
    // Each call stands to the left of ||, so it runs even when an earlier step was active.
    bool active = handleNetAndUpMacRx();
    active = m_sender.runCycle(m_upMacTxWord) || active;
    for (TCPRxOutput* output : m_outputs) active = output->runCycle() || active;
    active = handleTx() || active;
    return active;
}

bool TCPSync::handleNetAndUpMacRx() {
    if (!m_netMacRxWord) return false;
    const FrameWord word = *m_netMacRxWord;
    m_netMacRxWord.reset();
    // The upstream user misses the word if it is not ready for it.
    if (!isPushOutputStalled(m_upMacRxOutput)) pushOutput(m_upMacRxOutput, m_netMacRxData);

    if (word.start) {
        m_frame.start();  // Even inside a frame: the frame before it has lost its end.
    } else if (!m_frame.inFrame()) {
        return true;
    }
    // Only the last word of a frame may be partly filled, so the count matters there alone; other
    // words contribute their full width.
    m_frame.append(word.bytes, word.end ? word.count : frame_word::kMaxBytes);
    if (word.end) {
        // A frame too long for the buffer or too short for a header is of no use to the stack.
        if (m_frame.finish() && m_interface && m_frame.length() >= kEthHeaderLength) passNetMacRxToNetStack();
        m_frame.clear();
    }
    return true;
}

void TCPSync::passNetMacRxToNetStack() {
    const auto length = static_cast<uint16_t>(m_frame.length());
    const uint8_t* bytes = m_frame.data();
    // Bytes 0x08 and 0x06 combine to 0x0806, which is ARP. Other types than ARP and IPv4 are
    // dropped before a buffer is allocated.
    const auto type = static_cast<uint16_t>(bytes[kEthTypeOffset] << 8 | bytes[kEthTypeOffset + 1]);
    if (type != kEthTypeIp && type != kEthTypeArp) return;
    pbuf* chain = pbuf_alloc(PBUF_LINK, length, PBUF_POOL);
    if (!chain) return;
    pbuf_take(chain, bytes, length);
    // On ERR_OK the stack owns the chain and frees it itself; on any other result it still belongs
    // to this method.
    if (m_interface->input(chain, m_interface.get()) != ERR_OK) pbuf_free(chain);
    // The input may have turned a listener into a half-open connection, which the sockets must
    // catch up with before anything uses the old block.
    m_sockets.afterStackInput();
}

bool TCPSync::handleTx() {
    if (!m_tx.word) return false;
    const SocketDataWord word = *m_tx.word;
    // A complete packet keeps its last word in the slot while the stack has no room. The next
    // cycle then skips gathering, which would append that word twice, and simSend resumes at
    // m_tx.handed.
    if (!m_tx.complete) {
        gatherTxWord(word);
        if (!m_tx.complete) {
            m_tx.word.reset();
            return true;
        }
    }
    if (!m_interface) {
        m_tx.clear();
        return true;
    }
    // The socket number of the packet's last word decides where the whole packet goes.
    TCPConnection* connection = m_sockets.find(word.socket);
    if (!connection) VELSIM_THROW("Trying to send on non-existent socket number %1%", word.socket);
    switch (connection->simSend(m_tx.packet.data(), m_tx.packet.length(), m_tx.handed)) {
        case 0:
        case 1: m_tx.clear(); return true;
        case 2: return false;  // The word stays, and "tx" stalls, until the stack has room.
        default: VELSIM_THROW("Send on socket number %1% failed for unknown reason", word.socket);
    }
}

void TCPSync::gatherTxWord(const SocketDataWord& word) {
    // A first flag inside an open packet does not restart it: the word is appended like any other.
    if (word.first && !m_tx.packet.inFrame()) {
        m_tx.packet.start();
    } else if (!m_tx.packet.inFrame()) {
        return;  // Outside a packet, a word is dropped.
    }
    m_tx.packet.append(word.bytes, word.count);
    if (m_tx.packet.overflowed()) {
        VELSIM_THROW("A packet on \"tx\" for socket number %1% is longer than %2% bytes", word.socket,
                     FrameGatherer::kCapacity);
    }
    m_tx.complete = word.last;
}

void TCPSync::reset() {
    const NetStack::Guard guard = NetStack::lock();
    m_controlMemory->initGlobalData();
    releaseStack();
    m_netMacRxWord.reset();
    m_frame.clear();
    m_sender.reset();
    for (TCPRxOutput* output : m_outputs) output->reset();
    m_tx.clear();
    m_followUp = false;
    // Clearing this after releaseStack also discards failures noted while the connections were
    // being let go.
    m_failure = nullptr;
}

void TCPSync::enqueRxPacket(const std::string& name, TCPConnection& connection, RxBytes data, int confirmed) {
    const auto found = m_outputsByName.find(name);
    if (found == m_outputsByName.end()) {
        VELSIM_THROW("Socket %1% received data for the output '%2%', which was never added", connection.getSocket(),
                     name);
    }
    found->second.enquePacket(connection, std::move(data), confirmed);
}

void TCPSync::enqueRxPacket(int id, TCPConnection& connection, RxBytes data, int confirmed) {
    const auto found = m_outputsById.find(id);
    if (found == m_outputsById.end()) {
        VELSIM_THROW("Socket %1% received data for the output of id %2%, which was never added", connection.getSocket(),
                     id);
    }
    found->second->enquePacket(connection, std::move(data), confirmed);
}

bool TCPSync::hasInFlightRxPackets(const TCPConnection& connection) const {
    for (const TCPRxOutput* output : m_outputs) {
        if (output->hasInFlightPacket(connection)) return true;
    }
    return false;
}

void TCPSync::clearRxPackets(const TCPConnection& connection, bool keepHead) {
    for (TCPRxOutput* output : m_outputs) output->clearPackets(connection, keepHead);
}

void TCPSync::enqueNetMacTxPacket(const pbuf* frame) {
    m_sender.enqueue(frame);
}

void TCPSync::noteFailure(std::exception_ptr failure) {
    // The first failure is kept and later ones are discarded until it has been rethrown.
    if (!m_failure) m_failure = std::move(failure);
}

void TCPSync::rethrowFailure() {
    // The member is emptied before the throw, so the same failure is not raised again by the next
    // call.
    if (m_failure) std::rethrow_exception(std::exchange(m_failure, nullptr));
}

void TCPSync::dispatchMappedMemoryEvents() {
    const NetStack::Guard guard = NetStack::lock();
    TOEMappedMemory& memory = *m_controlMemory;
    if (!m_interface) {
        // The go flag stays set here, so a command given before the addresses are complete is
        // carried out by the dispatch that finds them.
        if (!hasOwnAddresses(memory)) return;
        initNetworkIf();
    }
    if (memory.getField(toe::kCommand, toe::kCommandGo) == 0) return;

    const auto socket = static_cast<int>(memory.getField(toe::kCommand, toe::kCommandSocket));
    TCPConnection& connection = getOrAddConnection(socket);
    const uint64_t code = memory.getConnectionField(socket, toe::kSocketState, toe::kStateCode);
    // The two flags come first, so that a socket can also be closed or aborted while it listens or connects,
    // whose codes stay in place meanwhile.
    if (memory.getConnectionField(socket, toe::kCloseControl, toe::kClose) != 0) {
        connection.simClose();
    } else if (memory.getConnectionField(socket, toe::kAbortControl, toe::kAbortWithReset) != 0) {
        connection.simAbort(true);
    } else if (code == toe::stListen) {
        connection.simListen();
    } else if (code == toe::stConnect) {
        connection.simConnect();
    } else if (code == toe::stAbort) {
        connection.simAbort(false);
    }
    // Reached for an unknown state code as well, which is thus consumed without effect.
    memory.setField(toe::kCommand, toe::kCommandGo, 0);
    rethrowFailure();
}

void TCPSync::initNetworkIf() {
    NetStack::start();
    const ip_addr_t address = getOwnAddress();
    // With a zero netmask, the stack treats all destinations as directly reachable and resolves
    // them by ARP instead of through a gateway.
    const ip_addr_t none{};
    auto interface = std::make_unique<netif>();
    // The engine becomes the interface's state, which the callbacks cast back. m_interface is set
    // only after success, so a refusal leaves the engine without an interface.
    if (!netif_add(interface.get(), &address, &none, &none, this, eth_init_callback, ethernet_input)) {
        VELSIM_THROW("The network stack refused the interface of %1%", getName());
    }
    m_interface = std::move(interface);
    netif_set_default(m_interface.get());
    netif_set_up(m_interface.get());
}

ip_addr_t TCPSync::getOwnAddress() const {
    return networkAddressOf(m_controlMemory->getField(toe::kOwnAddress, toe::kAddress));
}

void TCPSync::removeNetworkIf() {
    netif* interface = m_interface.get();
    if (!interface) return;
    // Blocks that the connections have let go of may still be closing through the interface, or wait in TIME_WAIT.
    while (tcp_pcb* pcb = tcp_find([interface](const tcp_pcb& other) { return other.netif == interface; })) {
        releaseControlBlock(pcb, false);
    }
    // The stack must unlink the interface before its memory is freed by the reset below.
    netif_remove(interface);
    m_interface.reset();
}

void TCPSync::fillInterface(netif& interface) const {
    const uint64_t high = m_controlMemory->getField(toe::kOwnMacHigh, toe::kMacHalf);
    const uint64_t low = m_controlMemory->getField(toe::kOwnMacLow, toe::kMacHalf);
    for (int i = 0; i < 3; ++i) {
        // Each half holds three bytes, highest first: 0x0A1B2C shifted by 16, 8 and 0 gives 0A, 1B
        // and 2C.
        interface.hwaddr[i] = static_cast<uint8_t>(high >> (16 - 8 * i));
        interface.hwaddr[3 + i] = static_cast<uint8_t>(low >> (16 - 8 * i));
    }
    interface.hwaddr_len = kMacLength;
    interface.mtu = kMtu;
    interface.flags = kInterfaceFlags;
    interface.name[0] = 'e';
    interface.name[1] = 't';
    // etharp_output finds the MAC address for an IP packet and then passes the finished frame to
    // linkoutput.
    interface.output = etharp_output;
    interface.linkoutput = eth_output_callback;
}

void printHex(std::ostream& out, const unsigned char* data, int length) {
    const std::ios_base::fmtflags flags = out.flags();
    out << std::hex;
    out.fill('0');
    for (int i = 0; i < length; ++i) {
        // The width applies to one output only, so it is set for each byte. The cast prints a
        // number instead of a character: 10 becomes "0a".
        out.width(2);
        out << static_cast<unsigned>(data[i]);
    }
    out.flags(flags);
}

}  // namespace vadarovozu
