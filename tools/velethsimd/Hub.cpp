/*
 * Runs an Ethernet hub on a single thread around one poll loop. The constructor prepares the
 * signal descriptor, one listening socket per name and the optional TAP device, and run() then
 * waits on all of them together. A readable port goes through forwardFrom(), which reads one frame
 * into the shared buffer and has deliver() offer it to the others. A port found dead is only
 * marked as left, and is erased between two passes over the port list.
 */
#include "tools/velethsimd/Hub.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <iostream>

namespace velethsimd {
namespace {

/// Far above the largest frame of any port, so that a datagram is never cut.
constexpr size_t kLargestFrame = 65536;
// Connections that may queue on one listener until the loop gets round to accepting them.
constexpr int kBacklog = 8;

/// Repeats a system call for as long as a signal interrupts it.
template <class Call>
auto repeated(Call call) {
    decltype(call()) result;
    do result = call();
    while (result < 0 && errno == EINTR);
    return result;
}

// std::endl flushes, so a program that reads our output through a pipe sees "Ready." at once.
void say(const std::string& line) {
    std::cout << line << std::endl;
}

// The signals have to be blocked first: an unblocked one would take its default action and end the
// process instead of showing up at the descriptor. One that arrives before run() polls stays
// pending and is seen then.
Descriptor blockedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "sigprocmask");
    // A reader of our output that has gone must not end us; the sockets say so on their own.
    signal(SIGPIPE, SIG_IGN);
    return {signalfd(-1, &signals, SFD_CLOEXEC), "signalfd"};
}

// SOCK_SEQPACKET keeps message boundaries, so one receive yields one frame, and it still reports
// when the peer goes.
Descriptor listenOn(const std::string& name) {
    Descriptor listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket");
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    // The byte before the name stays zero, which puts it in the abstract namespace: no file
    // appears, and none has to be removed.
    name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
    // Every byte that the length covers counts as part of an abstract name, so padding must be
    // left out. For "eth0" it is 2 + 1 + 4 = 7, not the size of the whole structure.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        throw std::system_error(errno, std::generic_category(), "listening on '" + name + "'");
    }
    if (listen(listener.get(), kBacklog) != 0) throw std::system_error(errno, std::generic_category(), "listen");
    return listener;
}

Descriptor openDevice(const std::string& name) {
    Descriptor device(open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC), "opening /dev/net/tun");
    ifreq request{};
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    // IFF_TAP gives whole Ethernet frames, and IFF_NO_PI drops the header that the kernel would
    // put before each, so device and sockets carry the same bytes.
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    if (ioctl(device.get(), TUNSETIFF, &request) != 0) {
        throw std::system_error(errno, std::generic_category(), "attaching the TAP device '" + name + "'");
    }
    return device;
}

}  // namespace

// m_signals is declared first and so is initialized first: a signal during the rest of the setup
// already waits for run().
Hub::Hub(const Options& options) : m_signals(blockedSignals()), m_names(options.socketNames), m_frame(kLargestFrame) {
    for (const std::string& name : m_names) m_listeners.push_back(listenOn(name));
    if (!options.tapDevice.empty()) {
        m_ports.push_back({openDevice(options.tapDevice), options.tapDevice, true});
    }
}

void Hub::run() {
    say("Ready.");
    std::vector<pollfd> watched;
    for (;;) {
        // The list is rebuilt in each round, since ports come and go. Entry 0 is the signals, then
        // come the listeners, then the ports: with two listeners, port 0 is entry 3.
        watched.clear();
        watched.push_back({m_signals.get(), POLLIN, 0});
        for (const Descriptor& listener : m_listeners) watched.push_back({listener.get(), POLLIN, 0});
        for (const Port& port : m_ports) watched.push_back({port.descriptor.get(), POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        // A signal wins over frames that became ready in the same round; those are not forwarded.
        if (watched[0].revents != 0) break;

        // The ports come first: accepting may add to them, and so move them.
        const size_t ports = m_ports.size();
        for (size_t i = 0; i < ports; ++i) {
            if (watched[1 + m_listeners.size() + i].revents != 0) forwardFrom(m_ports[i]);
        }
        // Erasing shifts the ports, so it must wait until the loop above has used its indices. The
        // listeners never change, so theirs still hold below.
        forgetPortsThatLeft();
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (watched[1 + i].revents != 0) accept(i);
        }
    }
    signalfd_siginfo signal{};
    // The signal is already pending, so this read does not wait.
    if (read(m_signals.get(), &signal, sizeof signal) == sizeof signal) {
        say(std::string("Stopped by ") + strsignal(static_cast<int>(signal.ssi_signo)) + ".");
    }
}

// Takes one connection per round. Others still in the queue make the next poll return at once.
void Hub::accept(size_t listener) {
    const int accepted =
        repeated([&] { return accept4(m_listeners[listener].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    // The peer may have given up meanwhile.
    if (accepted < 0) return;
    m_ports.push_back({Descriptor(accepted, "accept"), m_names[listener], false});
    say("A port joined on '" + m_names[listener] + "'.");
}

// Reads a single frame even if more are waiting, so a busy port cannot keep the others from their
// turn. m_frame is free for the next read once this returns, since deliver() never holds on to it.
void Hub::forwardFrom(Port& from) {
    const int descriptor = from.descriptor.get();
    const ssize_t size = from.isDevice
                             ? repeated([&] { return read(descriptor, m_frame.data(), m_frame.size()); })
                             : repeated([&] { return recv(descriptor, m_frame.data(), m_frame.size(), MSG_DONTWAIT); });
    if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Without its device the daemon cannot do what it was asked to, so this ends the run, while a
    // broken socket costs only its own port.
    if (size < 0 && from.isDevice) throw std::system_error(errno, std::generic_category(), "reading the TAP device");
    if (size <= 0 && !from.isDevice) {
        // An orderly end or a reset: the simulation has gone.
        from.left = true;
        return;
    }
    for (Port& to : m_ports) {
        if (&to != &from && !to.left) deliver(to, m_frame.data(), static_cast<size_t>(size));
    }
}

// Only marks a dead port, since forwardFrom() is still iterating over m_ports.
void Hub::deliver(Port& to, const uint8_t* frame, size_t size) {
    const int descriptor = to.descriptor.get();
    const ssize_t sent = to.isDevice
                             ? repeated([&] { return write(descriptor, frame, size); })
                             : repeated([&] { return send(descriptor, frame, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
    // A full port loses the frame; the device also refuses frames that it cannot carry.
    if (sent < 0 && !to.isDevice && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) to.left = true;
}

void Hub::forgetPortsThatLeft() {
    for (auto port = m_ports.begin(); port != m_ports.end();) {
        if (port->left) {
            say("A port left '" + port->name + "'.");
            // Descriptor's move assignment swaps, so the erased port's descriptor travels to the
            // last element and is closed when that is destroyed.
            port = m_ports.erase(port);
        } else {
            ++port;
        }
    }
}

}  // namespace velethsimd
