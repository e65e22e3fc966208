#pragma once

// What an owner of the stack has to provide, for the tests, the fuzzer and the benchmark.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tcpip/src/core/netif.h"
#include "tcpip/src/core/pbuf.h"
#include "tests/tcpip/Packets.h"

namespace vadarovozu::test {

/// Starts the stack unless it runs already.
void startStack();

/// Names the heap and the pools that have anything handed out; empty if none has. Standing timeouts do not count.
std::string memoryInUse();

/// What the control blocks keep that they should have let go of, for a test to look at before
/// `closeAllConnections` frees it with them: segments in their queues that are acknowledged or received already,
/// segments that no queue holds, and, when no block queues anything, whatever is in use beyond the blocks themselves.
/// Empty if there is none.
std::string memoryBeyondTheBlocks();

Bytes bytesOf(const pbuf* chain);

/// The bytes in pool buffers, the way received frames come. Null when the pool has run out.
PbufPtr poolChain(ByteView bytes, pbuf_layer layer = PBUF_RAW);

/// The bytes in heap buffers: one of each of the `leading` lengths, and one for the rest.
PbufPtr cutChain(ByteView bytes, std::initializer_list<size_t> leading, pbuf_layer layer = PBUF_RAW);

/// An Ethernet interface that is up for as long as the object lives. Its MAC address is `macOf(address)`.
class TestInterface : public netif {
public:
    explicit TestInterface(ip_addr_t address, ip_addr_t mask = ip_addr_of(255, 255, 255, 0));
    TestInterface(const TestInterface&) = delete;
    TestInterface& operator=(const TestInterface&) = delete;
    ~TestInterface();

    /// Hands a frame to the stack, with a new buffer beginning at `cut` unless that is 0. The frame is lost if the
    /// pool has no room for it.
    void receive(ByteView frame, size_t cut = 0);

    /// Makes a host known under `macOf(address)`.
    void addNeighbour(ip_addr_t address);

    /// The frames that were sent since the last call.
    std::vector<Bytes> takeSent();

    /// Gets every frame that the stack sends. Unless it is replaced, it keeps them for `takeSent`.
    std::function<void(const pbuf* frame)> onSend;

private:
    static err_t setUp(netif* interface);

    std::vector<Bytes> m_sent;
};

/// Frees every TCP control block, without a callback or a segment.
void closeAllConnections();

/// Empties the ARP table, and lets the datagrams under reassembly expire.
void forgetNeighboursAndFragments();

}  // namespace vadarovozu::test
