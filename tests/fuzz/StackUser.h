#pragma once

#include <cstdint>

#include "tcpip/src/core/tcp.h"
#include "tests/fuzz/Script.h"

namespace vadarovozu::test {

/// What a callback throws when the script tells it to.
struct CallbackFailure {};

/// The user of one connection at a time. It does whatever the script says and TCP's contract allows, and requires
/// that what it receives is the stream, once and in order.
class StackUser {
public:
    StackUser(uint16_t port, ip_addr_t peer) : m_port(port), m_peer(peer) {}

    uint16_t port() const { return m_port; }
    ip_addr_t peer() const { return m_peer; }

    /// Its block, closed or not; null if the stack has none.
    tcp_pcb* block() const;

    /// Listens or connects, unless it still has a block. Answers whether it did.
    bool open(Script& script, netif* interface);

    /// Makes one call on its block, or changes how its callbacks behave.
    void act(Script& script);

    /// Segments have been tampered with, so their data may no longer be the stream's.
    void distrustData() { m_trustsData = false; }

    /// Frees its blocks.
    void finish();

    static constexpr uint16_t kPeerPort = 80;

private:
    /// What the callbacks do.
    enum class Mood { kConsume, kHoard, kRefuse, kWrite, kClose, kAbort, kThrow };

    static StackUser& of(void* arg) { return *static_cast<StackUser*>(arg); }
    static err_t onEstablished(void* arg, tcp_pcb* pcb, err_t);
    static err_t onReceive(void* arg, tcp_pcb* pcb, pbuf* p, err_t);

    void adopt(tcp_pcb* pcb);
    void checkReceived(const tcp_pcb* pcb, const pbuf* p);
    err_t react(tcp_pcb* pcb);
    void consume(tcp_pcb* pcb, uint16_t most);
    void close(tcp_pcb* pcb);
    void shutDown(Script& script, tcp_pcb* pcb);

    const uint16_t m_port;
    const ip_addr_t m_peer;
    Mood m_mood = Mood::kConsume;
    bool m_trustsData = true;
    bool m_closed = false;
    bool m_reading = false;
    bool m_sawEnd = false;
    uint32_t m_nextSeq = 0;  ///< Of the next byte to be received.
    uint16_t m_unconsumed = 0;
};

}  // namespace vadarovozu::test
