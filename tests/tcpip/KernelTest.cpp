// Our TCP against the Linux kernel's.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <utility>

#include "tcpip/src/core/tcp.h"
#include "tests/support/Eventually.h"
#include "tests/support/TapNetwork.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kUs = std::bit_cast<ip_addr_t>(TapNetwork::kDevice.address);
constexpr auto kKernel = std::bit_cast<ip_addr_t>(TapNetwork::kKernel.address);
constexpr uint16_t kPort = 5000;
constexpr size_t kMegabyte = 1 << 20;

/// One direction of the connection.
struct Stream {
    Bytes content;
    size_t written = 0;
    Bytes received = {};
    bool isRead = true;

    ByteView unwritten() const { return ByteView(content).subspan(written); }
    bool isWritten() const { return written == content.size(); }
    bool hasArrived() const { return received.size() >= content.size(); }
};

enum Opener { kWeOpen, kKernelOpens };

class KernelTest : public StackTest, public ::testing::WithParamInterface<Opener> {
protected:
    void SetUp() override {
        TapNetwork::openOrSkip(network);
        if (!network) return;
        socket.emplace();
        port.addNeighbour(kKernel);
        port.onSend = [this](const pbuf* frame) {
            if (!losesNextFrame()) network->sendToKernel(bytesOf(frame));
        };
    }

    void TearDown() override {
        EXPECT_EQ(memoryBeyondTheBlocks(), "");
        closeAllConnections();
    }

    /// Without a listener, the other side has to refuse.
    void startOpening(bool withListener) {
        tcp_pcb* fresh = tcp_new();
        tcp_arg(fresh, this);
        if (GetParam() == kWeOpen) {
            if (withListener) socket->listen(kPort);
            tcp_err(fresh, onError);
            EXPECT_EQ(tcp_connect(fresh, &kKernel, kPort, onEstablished), ERR_OK);
        } else {
            EXPECT_EQ(tcp_bind(fresh, nullptr, withListener ? kPort : kPort + 1), ERR_OK);
            tcp_accept(tcp_listen_with_backlog(fresh, 1), onEstablished);
            socket->connectToDevice(kPort);
        }
    }

    bool open(size_t sizeEachWay) {
        startOpening(true);
        if (!runUntil([&] { return socket->isConnected() && pcb; })) return false;
        outward = {noise(sizeEachWay, 1)};
        inward = {noise(sizeEachWay, 2)};
        return true;
    }

    /// Keeps both users and the cable busy until the condition holds.
    template <typename Condition>
    bool runUntil(Condition condition) {
        return eventually([&] {
            while (!condition()) {
                serveUsers();
                if (carryFromKernel()) continue;
                // The stack's time passes only while the line is quiet, so a slow machine does not hasten its timeouts.
                tcp_tmr();
                return false;
            }
            return true;
        });
    }

    /// Each side ends its stream right behind its last write.
    void finishAndExpectAllDelivered() {
        bool weEnded = false;
        bool kernelEnded = false;
        EXPECT_TRUE(runUntil([&] {
            if (!weEnded && pcb && outward.isWritten()) weEnded = tcp_shutdown(pcb, false, true) == ERR_OK;
            if (inward.isWritten() && !std::exchange(kernelEnded, true)) socket->shutDown();
            return !tcp_active_pcbs && (socket->hasEnded() || socket->error() != 0);
        }));
        expectOrderlyEnd();
    }

    void expectOrderlyEnd() {
        EXPECT_EQ(error, ERR_OK);
        EXPECT_EQ(socket->error(), 0);
        EXPECT_TRUE(sawEnd && socket->hasEnded());
        for (const Stream* stream : {&outward, &inward}) {
            EXPECT_EQ(stream->received.size(), stream->content.size());
            EXPECT_TRUE(stream->received == stream->content);
        }
    }

    std::optional<TapNetwork> network;
    std::optional<KernelSocket> socket;
    TestInterface port{kUs};
    int lossInterval = 0;  ///< Every frame with a multiple of this as its number is lost.

    Stream outward;
    Stream inward;
    tcp_pcb* pcb = nullptr;  ///< While we may use it.
    bool sawEnd = false;
    err_t error = ERR_OK;

private:
    static KernelTest& of(void* arg) { return *static_cast<KernelTest*>(arg); }

    static err_t onEstablished(void* arg, tcp_pcb* established, err_t) {
        of(arg).pcb = established;
        tcp_recv(established, onReceive);
        tcp_err(established, onError);
        return ERR_OK;
    }

    static err_t onReceive(void* arg, tcp_pcb*, pbuf* p, err_t) {
        KernelTest& self = of(arg);
        self.sawEnd = !p;
        const Bytes data = bytesOf(PbufPtr(p).get());
        self.inward.received.insert(self.inward.received.end(), data.begin(), data.end());
        self.m_unconfirmed += static_cast<uint16_t>(data.size());
        return ERR_OK;
    }

    static void onError(void* arg, err_t code) {
        of(arg).error = code;
        of(arg).pcb = nullptr;
    }

    bool losesNextFrame() { return lossInterval > 0 && ++m_frames % lossInterval == 0; }

    bool carryFromKernel() {
        const std::optional<Bytes> frame = network->receiveFromKernel(5ms);
        if (frame && !losesNextFrame()) port.receive(*frame);
        return frame.has_value();
    }

    void serveUsers() {
        if (!tcp_active_pcbs) pcb = nullptr;  // An orderly end frees the block without notice.
        if (pcb) serveOurUser();
        if (!socket) return;
        if (!inward.isWritten()) inward.written += socket->send(inward.unwritten());
        if (outward.isRead) socket->receive(outward.received);
    }

    void serveOurUser() {
        if (inward.isRead && m_unconfirmed > 0) tcp_recved(pcb, std::exchange(m_unconfirmed, 0));
        const auto size = static_cast<uint16_t>(std::min<size_t>(outward.unwritten().size(), pcb->snd_buf));
        if (size > 0 && tcp_write(pcb, outward.unwritten().data(), size, TCP_WRITE_FLAG_COPY) == ERR_OK) {
            outward.written += size;
        }
        tcp_output(pcb);
    }

    int m_frames = 0;
    uint16_t m_unconfirmed = 0;
};

TEST_P(KernelTest, CarriesSeveralMegabytesEachWay) {
    ASSERT_TRUE(open(4 * kMegabyte));
    EXPECT_EQ(pcb->mss, 1460);
    finishAndExpectAllDelivered();
}

TEST_P(KernelTest, RecoversFromLossInBothDirections) {
    ASSERT_TRUE(open(100'000));
    lossInterval = 29;
    finishAndExpectAllDelivered();
}

TEST_P(KernelTest, GoesOnAfterBothWindowsWereClosed) {
    ASSERT_TRUE(open(kMegabyte));
    outward.isRead = inward.isRead = false;
    ASSERT_TRUE(
        runUntil([&] { return !pcb || (pcb->rcv_ann_wnd == 0 && pcb->snd_wnd == 0 && pcb->persist_backoff > 1); }));
    outward.isRead = inward.isRead = true;
    finishAndExpectAllDelivered();
}

TEST_P(KernelTest, SendsFragmentsThatTheKernelPutsTogether) {
    ASSERT_TRUE(open(100'000));
    port.mtu = 576;  // Now that the MSS is settled.
    finishAndExpectAllDelivered();
}

TEST_P(KernelTest, WeCloseFirstWithDataStillQueued) {
    ASSERT_TRUE(open(50'000));
    inward = {};
    ASSERT_TRUE(runUntil([&] { return outward.isWritten() && pcb && tcp_close(pcb) == ERR_OK; }));
    pcb = nullptr;
    ASSERT_TRUE(runUntil([&] { return socket->hasEnded(); }));
    socket->shutDown();
    ASSERT_TRUE(runUntil([] { return !tcp_active_pcbs; }));
    EXPECT_NE(tcp_tw_pcbs, nullptr);
    expectOrderlyEnd();
}

TEST_P(KernelTest, TheKernelClosesFirstAndStillGetsOurData) {
    ASSERT_TRUE(open(50'000));
    outward.content.clear();
    ASSERT_TRUE(runUntil([&] { return inward.isWritten(); }));
    socket->shutDown();
    ASSERT_TRUE(runUntil([&] { return sawEnd; }));

    outward.content = noise(50'000);
    ASSERT_TRUE(runUntil([&] { return outward.isWritten() && pcb && tcp_close(pcb) == ERR_OK; }));
    pcb = nullptr;
    ASSERT_TRUE(runUntil([&] { return !tcp_active_pcbs && socket->hasEnded(); }));
    EXPECT_EQ(tcp_tw_pcbs, nullptr);
    expectOrderlyEnd();
}

TEST_P(KernelTest, OurResetEndsTheKernelsConnection) {
    ASSERT_TRUE(open(50'000));
    ASSERT_TRUE(runUntil([&] { return outward.hasArrived() && inward.hasArrived(); }));
    tcp_abort(pcb);
    ASSERT_TRUE(runUntil([&] { return socket->error() != 0; }));
    EXPECT_EQ(socket->error(), ECONNRESET);
}

TEST_P(KernelTest, TheKernelsResetEndsOurConnectionInMidStream) {
    ASSERT_TRUE(open(kMegabyte));
    ASSERT_TRUE(runUntil([&] { return inward.received.size() > 50'000; }));
    socket->reset();
    socket.reset();
    ASSERT_TRUE(runUntil([] { return !tcp_active_pcbs; }));
    EXPECT_EQ(error, ERR_RST);
}

TEST_P(KernelTest, APortWithoutListenerRefuses) {
    startOpening(false);
    EXPECT_TRUE(runUntil([&] { return GetParam() == kWeOpen ? error == ERR_RST : socket->error() == ECONNREFUSED; }));
}

INSTANTIATE_TEST_SUITE_P(, KernelTest, ::testing::Values(kWeOpen, kKernelOpens),
                         [](const auto& run) { return run.param == kWeOpen ? "WeOpen" : "KernelOpens"; });

}  // namespace
}  // namespace vadarovozu::test
