/*
 * Carries test frames over abstract Unix sockets, one datagram per frame. One end must listen on a
 * name before another connects to it, and accept then gives the listener its own link to that
 * peer. Waiting for peers and frames goes through poll with a time limit.
 */
#include "tests/net/SeqPacketLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"

namespace vadarovozu::test {
namespace {

constexpr size_t kLargestFrame = 65536;

// The zero first byte of sun_path makes the name abstract, so the copy starts at index 1. The
// length must stop at the name's end, as further zero bytes would belong to the name: "abc" gives
// 2 + 1 + 3 = 6. At most 107 characters fit.
sockaddr_un abstractAddress(const std::string& name, socklen_t& length) {
    sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
    name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// Must directly follow the system call, before anything else changes errno.
void check(int result, const char* call) {
    if (result < 0) throw std::system_error(errno, std::generic_category(), call);
}

}  // namespace

std::string uniqueSocketName(const std::string& purpose) {
    // The process id tells test programs apart, the counter the calls within one.
    static std::atomic<int> count;
    return "velsim_test_" + std::to_string(getpid()) + "_" + std::to_string(count++) + "_" + purpose;
}

SeqPacketLink::SeqPacketLink(int descriptor) : m_socket(std::make_shared<Descriptor>(descriptor, "socket")) {}

SeqPacketLink SeqPacketLink::listen(const std::string& name, int backlog) {
    SeqPacketLink link(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    check(bind(link.descriptor(), reinterpret_cast<const sockaddr*>(&address), length), "bind");
    check(::listen(link.descriptor(), backlog), "listen");
    return link;
}

SeqPacketLink SeqPacketLink::connect(const std::string& name) {
    SeqPacketLink link(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    socklen_t length = 0;
    const sockaddr_un address = abstractAddress(name, length);
    check(::connect(link.descriptor(), reinterpret_cast<const sockaddr*>(&address), length), "connect");
    return link;
}

SeqPacketLink SeqPacketLink::accept() const {
    pollfd watched{descriptor(), POLLIN, 0};
    const int ready = poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
    EXPECT_EQ(ready, 1) << "nobody connected";
    return SeqPacketLink(accept4(descriptor(), nullptr, nullptr, SOCK_CLOEXEC));
}

void SeqPacketLink::send(const Frame& frame) const {
    // With MSG_NOSIGNAL a peer that has gone gives an EPIPE exception, not a SIGPIPE that ends the
    // test program.
    const ssize_t sent = ::send(descriptor(), frame.data(), frame.size(), MSG_NOSIGNAL);
    check(static_cast<int>(sent), "send");
    EXPECT_EQ(static_cast<size_t>(sent), frame.size());
}

std::optional<Frame> SeqPacketLink::receive(std::chrono::milliseconds patience) const {
    pollfd watched{descriptor(), POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(patience.count())) <= 0) return std::nullopt;
    Frame frame(kLargestFrame);
    const ssize_t size = recv(descriptor(), frame.data(), frame.size(), MSG_DONTWAIT);
    // Copies of a link share the socket, so another reader may have taken the datagram since poll.
    if (size < 0 && errno == EAGAIN) return std::nullopt;
    check(static_cast<int>(size), "recv");
    // At the end of the link recv gives 0, hence an empty frame; nullopt means that nothing came
    // in time.
    frame.resize(static_cast<size_t>(size));
    return frame;
}

Frame SeqPacketLink::awaitFrame() const {
    std::optional<Frame> frame = receive(std::chrono::milliseconds(kDeadline));
    EXPECT_TRUE(frame) << "no frame came";
    return frame.value_or(Frame{});
}

}  // namespace vadarovozu::test
