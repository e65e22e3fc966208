/*
 * Bridges frame words inside the simulation and datagrams on a Unix socket. The constructor
 * connects or throws, so a finished block has a connected socket. On the way out, words gather in
 * m_transmit until one with the end mark sends the whole frame. On the way in, a datagram stays in
 * m_received while m_readPosition steps through it, and the next is fetched only after its last
 * word has left.
 */
#include "net/Ethernet.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "core/Notice.h"
#include "core/SimException.h"
#include "net/FrameWord.h"

namespace vadarovozu {
namespace {

/// An abstract address holds a zero byte, then the name without a zero after it.
constexpr size_t kMaxSocketName = sizeof(sockaddr_un::sun_path) - 1;

/// What a system call gave, and the line of this file that made it, which its error names.
struct SystemCall {
    ssize_t result;
    int error;  // When the result is negative.
    int line;
};

/// Makes the call, again for as long as a signal interrupts it.
template <class Call>
SystemCall repeated(Call call, int line) {
    ssize_t result = 0;
    do result = call();
    while (result < 0 && errno == EINTR);
    // errno is copied at once, because later library calls may change it, and is read only after a
    // failure, when it has a meaning.
    return {.result = result, .error = result < 0 ? errno : 0, .line = line};
}

[[noreturn, gnu::cold]] void throwSystemError(const SystemCall& failed) {
    VELSIM_THROW("Errno bad at %1%:%2% - %3%", "Ethernet", failed.line, std::strerror(failed.error));
}

}  // namespace

Ethernet::Ethernet(const std::string& name, const std::string& socketName1, const std::string& memoryName,
                   const std::string& socketName2, bool txEnable, bool rxEnable)
    : ManagerBlockSync(name), m_txEnabled(txEnable), m_rxEnabled(rxEnable), m_rxWord(frame_word::kWideWidth) {
    // A disabled direction keeps port number 0, which is not used because runCycle tests the same
    // flags.
    if (m_txEnabled) m_txInput = registerPullInput("tx");
    if (m_rxEnabled) m_rxOutput = registerPushOutput("rx");
    m_macMemory = registerMappedMemory(memoryName + "_MAC", MAC_MEM_WIDTH, MAC_MEM_DEPTH);

    const std::string socketName = socketName1 + "_" + socketName2 + "_ethsocket";
    if (socketName.size() > kMaxSocketName) VELSIM_THROW("Name '%1%' is too long for Unix socket address.", socketName);
    printNotice("Connecting to velethsimd on socket '%1%'.\n", socketName);

    // SOCK_SEQPACKET keeps message boundaries, so one send is one frame and no length needs to
    // travel with it.
    const SystemCall opened = repeated([] { return ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0); }, __LINE__);
    if (opened.result < 0) throwSystemError(opened);
    FileDescriptor socket(static_cast<int>(opened.result));
    // The zeroed path supplies the leading zero byte that marks an abstract address.
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    socketName.copy(address.sun_path + 1, socketName.size());
    // The length decides where an abstract name ends, so the unused rest of sun_path must not be
    // counted. On Linux a 20-character name gives 2 + 1 + 20 = 23.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
    const auto* const peer = reinterpret_cast<const sockaddr*>(&address);
    const SystemCall connected = repeated([&] { return ::connect(socket.get(), peer, length); }, __LINE__);
    if (connected.result < 0) {
        printNotice(
            "Error while connecting to socket '%1%'\n"
            "The QRU networking devices used by this velfile may not be configured.\n",
            socketName);
        throwSystemError(connected);
    }
    m_socket = std::move(socket);
}

// Datagrams still queued in the socket are not drained and arrive after the reset.
void Ethernet::reset() {
    m_receivedLength = 0;
    m_readPosition = 0;
    m_transmit.clear();
}

bool Ethernet::runCycle() {
    // Both results are computed before they are combined, since a direct || would skip receiving
    // whenever something was transmitted.
    const bool transmitted = m_txEnabled && transmit();
    const bool received = m_rxEnabled && receive();
    return transmitted || received;
}

bool Ethernet::transmit() {
    if (isPullInputEmpty(m_txInput)) return false;
    const FrameWord word = FrameWord::of(pullInput(m_txInput));
    if (word.start) {
        m_transmit.start();  // A frame that never ended is dropped.
    } else if (!m_transmit.inFrame()) {
        return false;
    }
    // Checked before appending, and below the gatherer's capacity, so the gatherer cannot overflow
    // here. With 8992 bytes gathered, 7 more pass and 8 more throw.
    if (m_transmit.length() + word.count > kMaxTransmitLength) {
        VELSIM_THROW("Received too much transmit data at Ethernet block");
    }
    m_transmit.append(word.bytes, word.count);
    if (word.end) {
        sendFrame();
        // This also closes the frame, so words are dropped until the next start.
        m_transmit.clear();
    }
    return true;
}

void Ethernet::sendFrame() {
    // MSG_NOSIGNAL: a daemon that has gone is an error of this simulation, not a signal that ends the process.
    const auto length = static_cast<size_t>(m_transmit.length());
    const SystemCall sent =
        repeated([&] { return ::send(m_socket.get(), m_transmit.data(), length, MSG_NOSIGNAL); }, __LINE__);
    if (sent.result < 0) throwSystemError(sent);
    if (sent.result < m_transmit.length()) {
        VELSIM_THROW("Couldn't transmit all Ethernet data (only %1% bytes sent)", sent.result);
    }
}

bool Ethernet::receive() {
    // Tested before the socket is read, so that under a stall new datagrams wait in the socket.
    if (isPushOutputStalled(m_rxOutput)) return false;
    if (m_receivedLength == 0) {
        const SystemCall got = repeated(
            [&] { return ::recv(m_socket.get(), m_received.data(), m_received.size(), MSG_DONTWAIT); }, __LINE__);
        // EAGAIN only says that no datagram is waiting.
        if (got.result < 0 && got.error != EAGAIN) throwSystemError(got);
        // A result of 0 counts as nothing received, as a length of 0 means that no frame is held.
        if (got.result <= 0) return false;
        m_receivedLength = static_cast<int>(got.result);
        m_readPosition = 0;
    }
    const FrameWord word = FrameWord::from(m_received.data(), m_receivedLength, m_readPosition);
    word.into(m_rxWord);
    pushOutput(m_rxOutput, m_rxWord);
    m_readPosition += word.count;
    if (word.end) m_receivedLength = 0;
    return true;
}

}  // namespace vadarovozu
