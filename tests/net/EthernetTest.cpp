#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "core/SimException.h"
#include "net/FrameWord.h"
#include "tests/net/Engine.h"
#include "tests/net/EthernetPort.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

size_t openDescriptors() {
    const std::filesystem::directory_iterator all("/proc/self/fd");
    return static_cast<size_t>(std::distance(begin(all), end(all)));
}

/// Whether the thread is blocked in that system call.
bool waitsIn(pid_t thread, long call) {
    // The file reads "running" while the thread runs.
    std::ifstream current("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return current >> number && number == call;
}

/// Counts the deliveries of SIGUSR1 for as long as it lives. The handler does not have an interrupted call restarted.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction handler {};
        handler.sa_handler = [](int) { s_deliveries.fetch_add(1); };
        sigemptyset(&handler.sa_mask);
        m_installed = sigaction(SIGUSR1, &handler, &m_previous) == 0;
    }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;
    ~InterruptingSignal() {
        if (m_installed) sigaction(SIGUSR1, &m_previous, nullptr);
    }

    /// Without the handler, the signal would end the process.
    bool installed() const { return m_installed; }
    static int deliveries() { return s_deliveries.load(); }

private:
    static inline std::atomic<int> s_deliveries{0};
    struct sigaction m_previous {};
    bool m_installed = false;
};

std::string messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    }
}

/// Runs `work` on a thread of its own and, once that is blocked in the system call `call`, interrupts it with a signal
/// whose handler does not have the call restarted. Then `release` lets the call complete. Fails the test if the work
/// does not wait in the call, or fails.
void interruptWhileBlocked(long call, const std::function<void()>& work, const std::function<void()>& release) {
    const InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    const int before = InterruptingSignal::deliveries();

    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
        thread = gettid();
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    const bool blocked = eventually([&] { return done || (thread != 0 && waitsIn(thread, call)); }) && !done;
    EXPECT_TRUE(blocked) << "the call never waited";
    if (blocked) {
        pthread_kill(worker.native_handle(), SIGUSR1);
        EXPECT_TRUE(eventually([&] { return InterruptingSignal::deliveries() > before; }));
        // The interrupted call has given up, or waits again.
        EXPECT_TRUE(eventually([&] { return done || waitsIn(thread, call); }));
    }
    // Work that has given up waits for nothing.
    if (!done) release();
    worker.join();
    if (failure) ADD_FAILURE() << messageOf(failure);
}

/// What the peer has sent that the block has not read yet.
int unreadBytes(const SeqPacketLink& peer) {
    int bytes = -1;
    EXPECT_EQ(ioctl(peer.descriptor(), SIOCOUTQ, &bytes), 0);
    return bytes;
}

/// An `Ethernet` block and, in place of the daemon, the other end of its socket.
class EthernetTest : public ::testing::Test {
protected:
    EthernetTest()
        : m_name(uniqueSocketName("ethernet")), m_listener(SeqPacketLink::listen(EthernetPort::socketName(m_name))) {}

    EthernetPort& open(bool txEnable = true, bool rxEnable = true) {
        port.emplace(m_name, txEnable, rxEnable);
        peer.emplace(m_listener.accept());
        return *port;
    }

    std::optional<EthernetPort> port;
    std::optional<SeqPacketLink> peer;

private:
    const std::string m_name;
    SeqPacketLink m_listener;
};

TEST_F(EthernetTest, SendsEachFrameFromTxAsOneDatagram) {
    open();
    for (size_t size : {60, 8, 1, 9, 16, 1500, 8999}) {
        const Frame frame = noise(size, static_cast<uint32_t>(size));
        port->send(frame);
        EXPECT_EQ(peer->awaitFrame(), frame) << size;
    }
    EXPECT_EQ(peer->receive(), std::nullopt);
}

TEST_F(EthernetTest, CountsTheValidBytesOfEveryTxWordAndStartsAgainAtEachStartOfFrame) {
    open();
    auto word = [](uint64_t bytes, int count, bool start, bool end) {
        Data data(frame_word::kWidth);
        FrameWord{.bytes = bytes, .count = count, .start = start, .end = end}.into(data);
        return data;
    };
    // Outside a frame a word without its start is dropped, and the cycle that takes it does nothing.
    port->feeder.feed({word(0x11, 1, false, true)});
    EXPECT_FALSE(port->step());
    port->feeder.feed({
        word(0x0201, 2, true, false),  // Cut short by the next start.
        word(0x0403, 2, true, false),
        word(0x070605, 3, false, true),
    });
    ASSERT_TRUE(port->stepUntil([&] { return port->feeder.words.empty(); }));
    EXPECT_EQ(peer->awaitFrame(), (Frame{3, 4, 5, 6, 7}));
    EXPECT_EQ(peer->receive(), std::nullopt);
}

TEST_F(EthernetTest, RefusesATxFrameOfMoreThan8999Bytes) {
    open();
    EXPECT_FAILS(port->send(noise(9000)), "Received too much transmit data at Ethernet block");
}

TEST_F(EthernetTest, DeliversEachDatagramOnRxAWordPerCycle) {
    open();
    const struct {
        size_t size;
        size_t words;
    } cases[] = {{9, 2}, {8, 1}, {1, 1}, {60, 8}, {9000, 1125}};
    for (const auto& c : cases) {
        const Frame frame = noise(c.size, 7);
        peer->send(frame);
        ASSERT_TRUE(port->stepUntil([&] { return port->collector.words.size() == c.words; }));
        const std::vector<uint64_t>& cycles = port->collector.cycles;
        EXPECT_EQ(cycles.back() - cycles.front(), c.words - 1) << c.size;
        EXPECT_EQ(port->takeFrames(), std::vector<Frame>{frame});
    }
    // A longer datagram loses its end.
    const Frame tooLong = noise(9001);
    peer->send(tooLong);
    EXPECT_EQ(port->awaitFrame(), Frame(tooLong.begin(), tooLong.begin() + 9000));
}

TEST_F(EthernetTest, TakesTheNextDatagramOnlyAfterTheLastWordOfTheOneBefore) {
    open();
    peer->send(noise(9));
    peer->send(noise(3));
    // The second datagram is surely waiting by the time the first is read.
    ASSERT_TRUE(port->stepUntil([&] { return port->collector.words.size() == 3; }));
    const std::vector<uint64_t>& cycles = port->collector.cycles;
    EXPECT_EQ(cycles[1], cycles[0] + 1);
    EXPECT_EQ(cycles[2], cycles[1] + 1);
    EXPECT_EQ(port->takeFrames(), (std::vector<Frame>{noise(9), noise(3)}));
}

TEST_F(EthernetTest, ReadsNoDatagramWhileRxIsStalled) {
    open();
    port->collector.pauses = [](uint64_t) { return true; };
    peer->send(noise(20));
    port->step(1000);
    EXPECT_TRUE(port->collector.words.empty());
    port->collector.pauses = nullptr;
    EXPECT_EQ(port->awaitFrame(), noise(20));
}

TEST_F(EthernetTest, AResetDropsTheFramesHalfSentAndHalfGathered) {
    open();
    peer->send(noise(40));
    ASSERT_TRUE(port->stepUntil([&] { return port->collector.words.size() == 2; }));
    const std::vector<Data> halfSent = frameWords(noise(24));
    port->feeder.feed({halfSent.front()});
    port->step(3);
    port->reset();
    port->collector.words.clear();

    // The rest of the frame that was being gathered joins nothing, and leaves nothing.
    port->feeder.feed({halfSent.begin() + 1, halfSent.end()});
    port->step(5);
    port->send(noise(5));
    peer->send(noise(6));
    EXPECT_EQ(port->awaitFrame(), noise(6));
    EXPECT_EQ(peer->awaitFrame(), noise(5));
}

TEST_F(EthernetTest, HasOnlyThePortsOfTheDirectionsEnabledAndAMacMemory) {
    EthernetPort& receiveOnly = open(false, true);
    EXPECT_EQ(receiveOnly.ethernet.getIOClass("rx"), ioPush);
    EXPECT_THROW(receiveOnly.ethernet.getIOClass("tx"), SimException);
    const AbstractMappedMemoryPtr mac = receiveOnly.ethernet.getMappedMem("mac_MAC");
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->getWidth(), Ethernet::MAC_MEM_WIDTH);
    EXPECT_EQ(mac->getDepth(), Ethernet::MAC_MEM_DEPTH);
    peer->send(noise(10));
    EXPECT_EQ(receiveOnly.awaitFrame(), noise(10));
    EXPECT_EQ(unreadBytes(*peer), 0);

    EthernetPort& sendOnly = open(true, false);
    EXPECT_THROW(sendOnly.ethernet.getIOClass("rx"), SimException);
    // It never reads the socket, so what arrives there stays.
    peer->send(noise(10));
    sendOnly.send(noise(11));
    sendOnly.step(100);
    EXPECT_EQ(peer->awaitFrame(), noise(11));
    EXPECT_GT(unreadBytes(*peer), 0);
}

TEST_F(EthernetTest, FailsAtTheFirstFrameAfterTheDaemonHasGone) {
    open();
    peer.reset();
    // Without the daemon, a send must not raise SIGPIPE, which would end the test's process.
    EXPECT_FAILS(port->send(noise(60)), MatchesRegex("Errno bad at Ethernet:[0-9]+ - Broken pipe"));
}

TEST_F(EthernetTest, SendsAgainWhenASignalInterruptsTheSend) {
    open();
    // Far more than the daemon's side can hold unread, so that a send waits for it.
    std::vector<Frame> frames(40);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = noise(8999, static_cast<uint32_t>(i) + 1);
    std::vector<Frame> arrived;
    interruptWhileBlocked(
        SYS_sendto,
        [&] {
            for (const Frame& frame : frames) port->send(frame);
        },
        [&] {
            while (arrived.size() < frames.size()) {
                std::optional<Frame> frame = peer->receive(std::chrono::milliseconds(kDeadline));
                if (!frame) break;
                arrived.push_back(std::move(*frame));
            }
        });
    EXPECT_EQ(arrived, frames);
}

TEST(EthernetSocketTest, ConnectsAgainWhenASignalInterruptsTheConnect) {
    const std::string name = uniqueSocketName("interrupted");
    const SeqPacketLink listener = SeqPacketLink::listen(EthernetPort::socketName(name), 0);
    // It fills the one place for a peer that waits to be accepted, so that the block's connect waits.
    const SeqPacketLink first = SeqPacketLink::connect(EthernetPort::socketName(name));
    std::optional<EthernetPort> port;
    std::optional<SeqPacketLink> accepted;
    interruptWhileBlocked(
        SYS_connect, [&] { port.emplace(name); }, [&] { accepted.emplace(listener.accept()); });
    ASSERT_TRUE(port);
    const SeqPacketLink peer = listener.accept();
    port->send(noise(30));
    EXPECT_EQ(peer.awaitFrame(), noise(30));
}

TEST(EthernetSocketTest, NamesTheSocketAndSaysWhyItCannotConnect) {
    const std::string longest(107 - std::string("_port_ethsocket").size(), 'n');
    const SeqPacketLink listener = SeqPacketLink::listen(EthernetPort::socketName(longest));
    EXPECT_NO_THROW(EthernetPort{longest});
    EXPECT_FAILS(EthernetPort(longest + "n"), HasSubstr("Name '" + EthernetPort::socketName(longest + "n") +
                                                        "' is too long for Unix socket address."));

    const std::string nobody = uniqueSocketName("nobody");
    const size_t descriptors = openDescriptors();
    ::testing::internal::CaptureStdout();
    EXPECT_FAILS(EthernetPort{nobody}, MatchesRegex("Errno bad at Ethernet:[0-9]+ - Connection refused"));
    const std::string socket = EthernetPort::socketName(nobody);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Connecting to velethsimd on socket '" + socket + "'.\nError while connecting to socket '" + socket +
                  "'\nThe QRU networking devices used by this velfile may not be configured.\n");
    EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
}  // namespace vadarovozu::test
