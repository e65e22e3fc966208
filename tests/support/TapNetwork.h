#pragma once

// The Linux kernel as the peer of a test, on a network that reaches nothing else.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/FileDescriptor.h"

namespace vadarovozu::test {

/// A file descriptor that is always open: a failed system call throws instead of leaving an empty owner.
class Descriptor {
public:
    /// Takes what the system call `origin` returned, and throws `std::system_error` if that failed.
    Descriptor(int result, const char* origin);
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    operator int() const { return m_owner.get(); }

private:
    FileDescriptor m_owner;
};

struct NetworkHost {
    std::array<uint8_t, 4> address;
    std::array<uint8_t, 6> mac;
};

/// Puts the calling thread, and all that it starts, into a new network namespace for as long as the object lives.
/// There the kernel is `kKernel` on a TAP device, whose cable leads to this object. It knows the MAC address of
/// `kDevice` for good, so it never needs ARP.
class TapNetwork {
public:
    static constexpr NetworkHost kKernel{{10, 0, 0, 2}, {0x02, 0x00, 10, 0, 0, 2}};
    static constexpr NetworkHost kDevice{{10, 0, 0, 1}, {0x02, 0x00, 10, 0, 0, 1}};

    /// For a fixture's `SetUp`. Where the network cannot be made, it skips the test and says why; or fails it if the
    /// environment variable CI is set.
    static void openOrSkip(std::optional<TapNetwork>& network);

    /// Throws `std::system_error`.
    TapNetwork();

    /// The name of the TAP device.
    static constexpr char kDeviceName[] = "tap0";

    void sendToKernel(std::span<const uint8_t> frame);

    /// The kernel's next Ethernet frame, if one comes in time. Not all of them are IPv4.
    std::optional<std::vector<uint8_t>> receiveFromKernel(std::chrono::milliseconds patience = {});

    /// Leaves the cable to another process of this user in the namespace, which attaches to the device by its name.
    /// The calls above throw `std::bad_optional_access` after this. Throws `std::system_error`.
    void handOverDevice();

private:
    class Namespace {
    public:
        Namespace();
        ~Namespace();

    private:
        Descriptor m_home;
    };

    Namespace m_namespace;
    std::optional<Descriptor> m_tap;
};

/// One TCP connection of the kernel's on a `TapNetwork`. Nothing blocks; unforeseen errors are thrown.
class KernelSocket {
public:
    KernelSocket();

    /// Waits for one peer. `isConnected` takes it when it has come.
    void listen(uint16_t port);
    void connectToDevice(uint16_t port);
    bool isConnected();

    /// Answers how many of the bytes the kernel took.
    size_t send(std::span<const uint8_t> bytes);

    /// Appends what has arrived.
    void receive(std::vector<uint8_t>& bytes);

    /// Whether `receive` has come to the orderly end of the peer's stream.
    bool hasEnded() const { return m_hasEnded; }

    /// `ECONNRESET`, `ECONNREFUSED` or `EPIPE` once a call has met with that; else 0.
    int error() const { return m_error; }

    /// Ends our stream.
    void shutDown();

    /// Closes the socket with a reset.
    void reset();

private:
    void noteFailure(int code, const char* call);

    std::optional<Descriptor> m_socket;
    bool m_isListening = false;
    bool m_hasEnded = false;
    int m_error = 0;
};

}  // namespace vadarovozu::test
