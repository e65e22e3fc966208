/*
 * Measures the instructions spent on each byte when one TCP connection carries equal blocks
 * between two interfaces of the same process. Frames move only when `advance` is called: what an
 * interface sends is copied to the end of a queue, and each call delivers the oldest frame, or
 * runs the TCP timers if the queue is empty. Connecting, writing and draining are therefore loops
 * that call `advance` until their condition holds.
 */
#include <cstring>
#include <deque>
#include <stdexcept>

#include "bench/Figure.h"
#include "tcpip/src/core/tcp.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::bench {
namespace {

constexpr uint16_t kPort = 5000;
constexpr uint16_t kWriteSize = kTcpMss;

/// One connection between two interfaces. Each byte is copied by the write, copied over the link, summed at both
/// ends and compared by the reader.
class BulkTransfer {
public:
    BulkTransfer() {
        join(m_left, m_right);
        join(m_right, m_left);

        tcp_pcb* server = tcp_new();
        server->netif = &m_right;
        tcp_arg(server, this);
        tcp_bind(server, nullptr, kPort);
        // No argument is set on the accepted connection itself: `onReceive` finds this object
        // through the one given to the server before it began to listen.
        tcp_accept(tcp_listen_with_backlog(server, 1), [](void*, tcp_pcb* accepted, err_t) {
            tcp_recv(accepted, onReceive);
            return ERR_OK;
        });

        m_client = tcp_new();
        m_client->netif = &m_left;
        tcp_connect(m_client, &m_right.ip_addr, kPort, nullptr);
        while (m_client->state != ESTABLISHED) advance();
    }

    ~BulkTransfer() {
        // Goes first, because any frame that closing sends still lands in `m_link`, and the loop
        // below then frees it.
        test::closeAllConnections();
        for (const Frame& frame : m_link) pbuf_free(frame.chain);
    }

    void write() {
        while (tcp_write(m_client, m_block.data(), kWriteSize, TCP_WRITE_FLAG_COPY) != ERR_OK) advance();
        tcp_output(m_client);
        m_written += kWriteSize;
    }

    void drain() {
        while (m_received < m_written) advance();
    }

private:
    struct Frame {
        netif* to;
        pbuf* chain;
    };

    // Sets up one direction, so a link needs two calls. The queued frame outlives the send call,
    // so the link keeps a copy of its own until it is delivered or the transfer is destroyed.
    void join(test::TestInterface& from, test::TestInterface& to) {
        from.addNeighbour(to.ip_addr);
        from.onSend = [this, &to](const pbuf* frame) {
            pbuf* copy = pbuf_alloc(PBUF_RAW, frame->tot_len, PBUF_POOL);
            if (!copy) throw std::runtime_error("The link has run out of buffers");
            pbuf_copy(copy, frame);
            m_link.push_back({&to, copy});
        };
    }

    /// Delivers a frame, or lets time pass if there is none.
    void advance() {
        if (m_link.empty()) return tcp_tmr();
        const Frame frame = m_link.front();
        // Taken off before delivery, since the receiver may answer from within `input`, which
        // appends to this same queue.
        m_link.pop_front();
        frame.to->input(frame.chain, frame.to);
    }

    static err_t onReceive(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
        auto& self = *static_cast<BulkTransfer*>(arg);
        const PbufPtr data(p);
        // A null `p` is how the stack reports that the peer has closed. `len` covers only the
        // first buffer of a chain, so a block must arrive whole and in one buffer to pass.
        if (!p || p->len != kWriteSize || std::memcmp(p->payload, self.m_block.data(), kWriteSize) != 0) {
            throw std::runtime_error("Something else arrived than was written");
        }
        self.m_received += p->tot_len;
        // Opens the receive window again; without it the sender would stall once the window had
        // filled.
        tcp_recved(pcb, p->tot_len);
        return ERR_OK;
    }

    test::TestInterface m_left{ip_addr_of(10, 0, 0, 1)};
    test::TestInterface m_right{ip_addr_of(10, 0, 0, 2)};
    const test::Bytes m_block = test::noise(kWriteSize);
    std::deque<Frame> m_link;
    tcp_pcb* m_client = nullptr;
    size_t m_written = 0;
    size_t m_received = 0;
};

const Workload kBulkTransfer("tcp-bulk", [](benchmark::State& state) {
    BulkTransfer transfer;
    while (state.KeepRunning()) transfer.write();
    transfer.drain();
});

// One iteration writes one block, so dividing by the block size gives the cost of a byte.
const Figure kFigure("tcpip: bulk transfer, both ends", "instructions per byte", atMost(5),
                     [] { return kBulkTransfer.instructions(2'000) / kWriteSize; });

}  // namespace
}  // namespace vadarovozu::bench
