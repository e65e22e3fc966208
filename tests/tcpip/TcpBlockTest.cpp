// Control blocks: ports, listeners, eviction and misuse.

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_lists.h"
#include "tests/support/Files.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

constexpr ip_addr_t kAny{};
constexpr ip_addr_t kOurs = ip_addr_of(10, 0, 0, 1);
constexpr ip_addr_t kPeer = ip_addr_of(10, 0, 0, 2);
constexpr ip_addr_t kOther = ip_addr_of(10, 0, 0, 3);

class TcpBlockTest : public StackTest {
protected:
    TcpBlockTest() { m_wire.addNeighbour(kPeer); }
    ~TcpBlockTest() override {
        EXPECT_EQ(memoryBeyondTheBlocks(), "");
        closeAllConnections();
    }

    static tcp_pcb* bound(ip_addr_t address, uint16_t port, uint8_t options = 0) {
        tcp_pcb* pcb = tcp_new();
        pcb->sock_options = options;
        EXPECT_EQ(tcp_bind(pcb, &address, port), ERR_OK);
        return pcb;
    }

    /// Makes a block active without the segments that a handshake would take from their small pool.
    static tcp_pcb* active(uint8_t prio, uint32_t idleTicks) {
        tcp_pcb* pcb = tcp_alloc(prio);
        pcb->remote_ip = kPeer;
        pcb->state = ESTABLISHED;
        pcb->tmr -= idleTicks;
        tcp_link(&tcp_active_pcbs, pcb);
        return pcb;
    }

    TestInterface m_wire{kOurs};
};

TEST_F(TcpBlockTest, APortIsSharedOnlyBetweenAddressesOrByConsent) {
    const struct {
        ip_addr_t firstAddress, secondAddress;
        uint8_t firstOptions, secondOptions;
        bool firstInTimeWait;
        err_t result;
    } cases[] = {
        {kAny, kAny, 0, 0, false, ERR_USE},
        {kOurs, kAny, SOF_REUSEADDR, 0, false, ERR_USE},
        {kAny, kOurs, 0, SOF_REUSEADDR, false, ERR_USE},
        {kOurs, kOurs, 0, 0, false, ERR_USE},
        {kOurs, kOther, 0, 0, false, ERR_OK},
        {kAny, kAny, SOF_REUSEADDR, SOF_REUSEADDR, false, ERR_OK},
        {kAny, kAny, SOF_REUSEADDR, 0, true, ERR_USE},
        {kAny, kAny, 0, SOF_REUSEADDR, true, ERR_OK},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(&given - cases);
        tcp_pcb* first = bound(given.firstAddress, 5000, given.firstOptions);
        if (given.firstInTimeWait) {
            tcp_connect(first, &kPeer, 80, nullptr);
            tcp_enter_time_wait(first);
        }
        tcp_pcb* second = bound(kAny, 1, given.secondOptions);
        EXPECT_EQ(tcp_bind(second, &given.secondAddress, 5000), given.result);
        tcp_close(second);
        closeAllConnections();
    }
}

TEST_F(TcpBlockTest, AutomaticPortsSkipThoseInUseAndWrap) {
    while (tcp_next_free_port() != 65533) continue;
    bound(kAny, 65534);
    EXPECT_EQ(bound(kAny, 0)->local_port, 65535);
    EXPECT_EQ(bound(kAny, 0)->local_port, 49152);
}

TEST_F(TcpBlockTest, AFailedConnectLeavesABlockThatEndsQuietly) {
    tcp_connect(bound(kAny, 5000, SOF_REUSEADDR), &kPeer, 80, nullptr);
    m_wire.takeSent();
    const ip_addr_t faraway = ip_addr_of(192, 168, 0, 1);
    tcp_pcb* pcb = bound(kAny, 5000, SOF_REUSEADDR);
    EXPECT_EQ(tcp_connect(pcb, nullptr, 80, nullptr), ERR_VAL);
    EXPECT_EQ(tcp_connect(pcb, &faraway, 80, nullptr), ERR_RTE);
    EXPECT_EQ(tcp_connect(pcb, &kPeer, 80, nullptr), ERR_USE);

    std::vector<void*> heap;
    while (void* block = mem_malloc(40)) heap.push_back(block);
    EXPECT_EQ(tcp_connect(pcb, &kPeer, 81, nullptr), ERR_MEM);
    for (void* block : heap) mem_free(block);

    tcp_abort(pcb);
    EXPECT_THAT(m_wire.takeSent(), testing::IsEmpty());
}

TEST_F(TcpBlockTest, AListenerTakesEveryCallAndTheExactAddressWins) {
    int mark = 0;
    tcp_pcb* exact = bound(kOurs, 80, SOF_REUSEADDR | SOF_KEEPALIVE);
    tcp_arg(exact, &mark);
    tcp_setprio(exact, 7);
    exact = tcp_listen_with_backlog(exact, 0);
    tcp_pcb* any = tcp_listen_with_backlog(bound(kAny, 80, SOF_REUSEADDR), 1);

    tcp_recv(any, nullptr);
    tcp_poll(any, nullptr, 1);
    tcp_recved(any, 5000);
    EXPECT_EQ(tcp_output(any), ERR_OK);
    EXPECT_EQ(tcp_write(any, "x", 1, 0), ERR_CONN);
    EXPECT_EQ(tcp_shutdown(any, true, true), ERR_CONN);
    EXPECT_THAT(m_wire.takeSent(), testing::IsEmpty());

    m_wire.receive(ipFrame({.src = kPeer, .dest = kOurs}, tcpSegment(kPeer, kOurs, {.destPort = 80, .flags = kSyn})));
    EXPECT_EQ(tcp_listen_pcbs, any);
    const tcp_pcb* halfOpen = tcp_find([&](const tcp_pcb& pcb) { return pcb.arg == &mark; });
    ASSERT_NE(halfOpen, nullptr);
    EXPECT_EQ(halfOpen->state, SYN_RCVD);
    EXPECT_EQ(halfOpen->prio, 7);
    EXPECT_EQ(halfOpen->sock_options, SOF_REUSEADDR | SOF_KEEPALIVE);
}

TEST_F(TcpBlockTest, TimeWaitMakesRoomFirstAndThenTheLongestIdleOfNoHigherPriority) {
    tcp_pcb* waiting = active(127, 0);
    tcp_enter_time_wait(waiting);
    const PcbWatch waiter(waiting);
    const PcbWatch important(active(65, 900));
    const PcbWatch idle(active(64, 500));
    for (int count = 3; count < 64; ++count) active(64, count);

    active(64, 0);
    EXPECT_TRUE(!waiter.pcb && idle.pcb);
    EXPECT_EQ(tcp_alloc(63), nullptr);
    active(64, 0);
    EXPECT_TRUE(!idle.pcb && important.pcb);
    EXPECT_EQ(m_wire.takeSent().size(), 1);
}

TEST_F(TcpBlockTest, TheFirstAndEveryOtherTickIsASlowOne) {
    const uint32_t before = tcp_ticks;
    for (const uint32_t slowTicks : {1, 1, 2, 2}) {
        tcp_tmr();
        EXPECT_EQ(tcp_ticks - before, slowTicks);
    }
}

TEST_F(TcpBlockTest, AResetLeavesThroughTheInterfaceThatItNames) {
    TestInterface routed(kOther);
    tcp_rst_netif(&m_wire, 1, 2, &kOurs, &kPeer, 3, 4);
    tcp_rst(5, 6, &kOurs, &kPeer, 7, 8);
    const auto numbers = [](TestInterface& interface) {
        const TcpFields reset = tcpFieldsOf(interface.takeSent().at(0));
        return std::vector<uint32_t>{reset.seq, reset.ack, reset.srcPort, reset.destPort};
    };
    EXPECT_THAT(numbers(m_wire), testing::ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(numbers(routed), testing::ElementsAre(5, 6, 7, 8));
}

TEST_F(TcpBlockTest, StateChangesHaveATraceOfTheirOwn) {
    const std::string trace = standardOutputOf([&] {
        debug_flags = kTraceState & ~kTrace;
        tcp_connect(bound(kAny, 5000), &kPeer, 80, nullptr);
        tcp_debug_print_pcbs();
        debug_flags = kTrace;
        tcp_debug_print_pcbs();
        debug_flags = 0;
    });
    EXPECT_THAT(trace, testing::MatchesRegex("[^\n]*CLOSED to SYN_SENT\n[^\n]*10.0.0.1:5000 with 10.0.0.2:80[^\n]*\n"));
}

TEST_F(TcpBlockTest, MisuseIsFatal) {
    tcp_pcb* listener = tcp_listen_with_backlog(bound(kAny, 80), 1);
    tcp_pcb* pcb = active(64, 0);
    const std::string tcp = "src/core/tcp";
    expectFatal([&] { tcp_bind(pcb, nullptr, 1); }, "tcp_bind: can only bind in state CLOSED", tcp);
    expectFatal([&] { tcp_listen_with_backlog(listener, 1); }, "tcp_listen: pcb already connected", tcp);
    expectFatal([&] { tcp_connect(pcb, &kPeer, 1, nullptr); }, "tcp_connect: can only connect from state CLOSED", tcp);
    expectFatal([&] { tcp_abort(listener); }, "don't call tcp_abort/tcp_abandon for listen-pcbs", tcp);
    expectFatal([&] { tcp_recved(pcb, 60000); }, "tcp_recved: len would wrap rcv_wnd\n", tcp);
    // From a file of its own, but part of the same module.
    expectFatal([&] { pcb->next = pcb, tcp_pcbs_sane(); }, "tcp_pcbs_sane: a block follows itself", tcp);
    expectFatal([&] { tcp_write(pcb, nullptr, 1, 0); }, "tcp_write: arg == NULL .*", "src/core/tcp_out");
    expectFatal([&] { tcp_enqueue_flags(pcb, kTcpAck); }, "tcp_enqueue_flags: need either .*", "src/core/tcp_out");
}

}  // namespace
}  // namespace vadarovozu::test
