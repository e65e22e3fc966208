#include "tests/support/TapNetwork.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

namespace vadarovozu::test {
namespace {

constexpr size_t kLargestRead = 65536;

template <typename Result>
Result checked(Result result, const char* call) {
    if (result < 0) throw std::system_error(errno, std::generic_category(), call);
    return result;
}

sockaddr socketAddress(const std::array<uint8_t, 4>& address, uint16_t port = 0) {
    return std::bit_cast<sockaddr>(sockaddr_in{AF_INET, htons(port), std::bit_cast<in_addr>(address), {}});
}

sockaddr hardwareAddress(const NetworkHost& host) {
    sockaddr address{ARPHRD_ETHER, {}};
    std::memcpy(address.sa_data, host.mac.data(), host.mac.size());
    return address;
}

/// An ordinary user gets the right to make network namespaces inside a user namespace. There is no way back from
/// that, so the process stays who it is there.
void becomeOwnAdministrator() {
    const uid_t user = geteuid();
    const gid_t group = getegid();
    checked(unshare(CLONE_NEWUSER | CLONE_NEWNET), "making a user namespace");
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << user << ' ' << user << " 1";
    std::ofstream("/proc/self/gid_map") << group << ' ' << group << " 1";
}

/// Moves the thread into a new network namespace, and answers the descriptor of the one to return to.
int leaveHome() {
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0 || unshare(CLONE_NEWNET) == 0) return home;
    close(home);
    becomeOwnAdministrator();
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

void configureKernelSide(int tap) {
    ifreq request{};
    std::memcpy(request.ifr_name, TapNetwork::kDeviceName, sizeof TapNetwork::kDeviceName);
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    checked(ioctl(tap, TUNSETIFF, &request), "making the TAP device");

    const Descriptor control(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "socket");
    request.ifr_hwaddr = hardwareAddress(TapNetwork::kKernel);
    checked(ioctl(control, SIOCSIFHWADDR, &request), "setting the MAC address");
    request.ifr_addr = socketAddress(TapNetwork::kKernel.address);
    checked(ioctl(control, SIOCSIFADDR, &request), "setting the IP address");
    request.ifr_flags = IFF_UP;
    checked(ioctl(control, SIOCSIFFLAGS, &request), "bringing the device up");

    arpreq neighbour{};
    neighbour.arp_pa = socketAddress(TapNetwork::kDevice.address);
    neighbour.arp_ha = hardwareAddress(TapNetwork::kDevice);
    neighbour.arp_flags = ATF_COM | ATF_PERM;
    std::memcpy(neighbour.arp_dev, TapNetwork::kDeviceName, sizeof TapNetwork::kDeviceName);
    checked(ioctl(control, SIOCSARP, &neighbour), "adding the neighbour");
}

bool isReady(int descriptor, short event, std::chrono::milliseconds patience = {}) {
    pollfd watched{descriptor, event, 0};
    return poll(&watched, 1, static_cast<int>(patience.count())) > 0;
}

}  // namespace

Descriptor::Descriptor(int result, const char* origin) : m_owner(checked(result, origin)) {}

TapNetwork::Namespace::Namespace() : m_home(leaveHome(), "opening the network namespace") {}

TapNetwork::Namespace::~Namespace() {
    EXPECT_EQ(setns(m_home, CLONE_NEWNET), 0) << std::strerror(errno);
}

void TapNetwork::openOrSkip(std::optional<TapNetwork>& network) {
    try {
        network.emplace();
    } catch (const std::system_error& error) {
        if (std::getenv("CI"))
            FAIL() << "CI must be able to make a network namespace and a TAP device: " << error.what();
        GTEST_SKIP() << "This needs the rights to make a network namespace and a TAP device: " << error.what();
    }
}

TapNetwork::TapNetwork() : m_tap(std::in_place, open("/dev/net/tun", O_RDWR | O_CLOEXEC), "opening /dev/net/tun") {
    configureKernelSide(*m_tap);
}

void TapNetwork::sendToKernel(std::span<const uint8_t> frame) {
    checked(write(m_tap.value(), frame.data(), frame.size()), "writing to the TAP device");
}

std::optional<std::vector<uint8_t>> TapNetwork::receiveFromKernel(std::chrono::milliseconds patience) {
    if (!isReady(m_tap.value(), POLLIN, patience)) return std::nullopt;
    uint8_t frame[kLargestRead];
    return std::vector(frame, frame + checked(read(m_tap.value(), frame, sizeof frame), "reading from the TAP device"));
}

void TapNetwork::handOverDevice() {
    // The device and its settings outlive our descriptor only if it persists. A process that has not the rights of
    // the namespace's administrator, as a program started here has not, may attach to it only as its owner.
    checked(ioctl(m_tap.value(), TUNSETOWNER, geteuid()), "giving the TAP device an owner");
    checked(ioctl(m_tap.value(), TUNSETPERSIST, 1), "keeping the TAP device");
    m_tap.reset();
}

KernelSocket::KernelSocket()
    : m_socket(std::in_place, socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), "socket") {}

void KernelSocket::listen(uint16_t port) {
    const sockaddr address = socketAddress(TapNetwork::kKernel.address, port);
    checked(bind(*m_socket, &address, sizeof address), "bind");
    checked(::listen(*m_socket, 1), "listen");
    m_isListening = true;
}

void KernelSocket::connectToDevice(uint16_t port) {
    const sockaddr address = socketAddress(TapNetwork::kDevice.address, port);
    if (connect(*m_socket, &address, sizeof address) < 0 && errno != EINPROGRESS) noteFailure(errno, "connect");
}

bool KernelSocket::isConnected() {
    if (m_isListening && isReady(*m_socket, POLLIN)) {
        m_socket.emplace(accept4(*m_socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC), "accept");
        m_isListening = false;
    }
    sockaddr peer{};
    socklen_t size = sizeof peer;
    return getpeername(*m_socket, &peer, &size) == 0;
}

size_t KernelSocket::send(std::span<const uint8_t> bytes) {
    const ssize_t taken = ::send(*m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (taken < 0) noteFailure(errno, "send");
    return taken < 0 ? 0 : taken;
}

void KernelSocket::receive(std::vector<uint8_t>& bytes) {
    uint8_t piece[kLargestRead];
    ssize_t size = 0;
    while ((size = recv(*m_socket, piece, sizeof piece, 0)) > 0) bytes.insert(bytes.end(), piece, piece + size);
    if (size < 0) noteFailure(errno, "recv");
    m_hasEnded |= size == 0 && m_error == 0;
}

void KernelSocket::shutDown() {
    checked(shutdown(*m_socket, SHUT_WR), "shutdown");
}

void KernelSocket::reset() {
    const linger notAtAll{.l_onoff = 1, .l_linger = 0};
    checked(setsockopt(*m_socket, SOL_SOCKET, SO_LINGER, &notAtAll, sizeof notAtAll), "setsockopt");
    m_socket.reset();
}

void KernelSocket::noteFailure(int code, const char* call) {
    if (code == ECONNRESET || code == ECONNREFUSED || code == EPIPE) {
        if (m_error == 0) m_error = code;
    } else if (code != EAGAIN && code != ENOTCONN) {
        throw std::system_error(code, std::generic_category(), call);
    }
}

}  // namespace vadarovozu::test
