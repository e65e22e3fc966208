// The offload engine's frames and socket data, stepped cycle by cycle with the host, the network and the kernels
// played by the test.

#include <algorithm>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/NetStack.h"
#include "tcpip/src/core/tcp_lists.h"
#include "tcpip/src/netif/etharp.h"
#include "tests/net/Engine.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failure.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The flags and the valid-byte field of a frame word: "s" for start, "e" for end, then the field.
std::string layoutOf(const Data& data) {
    // The field holds the byte count less one, so a full word of 8 bytes shows as "7" and a frame
    // of a single byte as "se0".
    const FrameWord word = FrameWord::of(data);
    return std::string(word.start ? "s" : "") + (word.end ? "e" : "") + std::to_string(word.count - 1);
}

/// The first, last and count fields of a socket data word: "f" for first, "l" for last, then the count field.
std::string layoutOfSocketWord(const Data& word) {
    // The count field is printed as it stands, and here a full word of 8 bytes reads 0: 20 bytes
    // give "f0", "0", "l4".
    return std::string(socket_data_word::kFirst.of(word) ? "f" : "") + (socket_data_word::kLast.of(word) ? "l" : "") +
           std::to_string(socket_data_word::kByteCount.of(word));
}

template <class Layout>
std::vector<std::string> layouts(const std::vector<Data>& words, Layout layout) {
    std::vector<std::string> result(words.size());
    std::ranges::transform(words, result.begin(), layout);
    return result;
}

/// Whether the stack has learnt the MAC address of a host from one of its frames.
bool knowsHost(ip_addr_t host) {
    const eth_addr* mac = nullptr;
    const ip_addr_t* address = nullptr;
    // A negative index means no entry was found, and mac is then still null, so the order of the
    // two checks matters.
    return etharp_find_addr(nullptr, &host, &mac, &address) >= 0 && *mac == macOf(host);
}

Bytes frameFrom(ip_addr_t host, size_t payload = 20) {
    return ipFrame({.src = host, .dest = kOwn}, noise(payload));
}

TEST(EngineDataPathTest, SendsTheStacksFramesAsFrameWords) {
    struct Case {
        size_t length;
        std::vector<std::string> words;
    };
    // Words carry 8 bytes: 60 bytes fill seven and leave 4 for the last, hence "e3". The lengths 8
    // and 9 sit on either side of the step from one word to two.
    const Case cases[] = {
        {60, {"s7", "7", "7", "7", "7", "7", "7", "e3"}},
        {8, {"se7"}},
        {9, {"s7", "e0"}},
        {1, {"se0"}},
    };
    Engine engine;
    NetStack::start();
    for (const Case& expected : cases) {
        const Bytes frame = noise(expected.length);
        // The chain's owner is a temporary that is gone after this statement, so the test does not
        // keep the buffers alive while the frame leaves.
        engine.engine.enqueNetMacTxPacket(poolChain(frame).get());
        ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netOut.words.size() == expected.words.size(); }));
        EXPECT_EQ(layouts(engine.netOut.words, layoutOf), expected.words) << expected.length;
        // The next case counts words from zero on the same engine, so the frame has to be taken
        // out here.
        EXPECT_THAT(engine.takeSent(), ElementsAre(frame));
    }
}

TEST(EngineDataPathTest, QueuesFramesUpToTheMtuAndStallsTheNetworkWhenTheQueueIsLong) {
    Engine engine;
    NetStack::start();
    const Bytes mtu = noise(9000);
    // The design is not stepped in this test, so nothing leaves and the queued lengths simply add
    // up.
    for (int i = 0; i < 14; ++i) engine.engine.enqueNetMacTxPacket(cutChain(mtu, {1500, 1500, 1500}).get());
    // 14 frames of 9000 bytes make 126000, and this one of 8999 brings the queue to 134999, one
    // byte short of the stall.
    const Bytes rest = noise(134999 - 14 * 9000);
    engine.engine.enqueNetMacTxPacket(cutChain(rest, {1000}).get());
    EXPECT_FALSE(engine.engine.isPushInputStalled(1));
    // The single byte brings the queue to 135000, where the stall begins.
    engine.engine.enqueNetMacTxPacket(poolChain(noise(1)).get());
    EXPECT_TRUE(engine.engine.isPushInputStalled(1));

    // One byte over the 9000 accepted above; the length of the whole chain counts, not that of a
    // single buffer.
    EXPECT_FAILS(engine.engine.enqueNetMacTxPacket(cutChain(noise(9001), {1500, 1500, 1500}).get()),
                 HasSubstr("Ethernet TX packet length exceeds MTU."));
}

TEST(EngineDataPathTest, DeliversReceivedPacketsAsSocketDataWords) {
    struct Case {
        size_t length;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {20, {"f0", "0", "l4"}},
        {16, {"f0", "l0"}},
        {3, {"fl3"}},
    };
    Engine engine;
    TCPConnection& connection = engine.engine.getOrAddConnection(3);
    for (const Case& expected : cases) {
        const Bytes packet = noise(expected.length);
        connection.enqueRxPacket("rx", packet, 0);
        engine.rx.pauses = pausesAt("#.#");  // A stalled output keeps its word.
        ASSERT_TRUE(engine.design.stepUntil([&] { return engine.rx.words.size() == expected.words.size(); }));
        EXPECT_EQ(layouts(engine.rx.words, layoutOfSocketWord), expected.words) << expected.length;
        EXPECT_THAT(Engine::takePackets(engine.rx), ElementsAre(Packet{3, packet}));
    }
    // An output can be chosen by number as well as by name; id 1 comes out at rx1.
    connection.enqueRxPacket(1, noise(5), 0);
    ASSERT_TRUE(engine.design.stepUntil([&] { return !engine.rx1.words.empty(); }));
    EXPECT_THAT(Engine::takePackets(engine.rx1), ElementsAre(Packet{3, noise(5)}));
}

TEST(EngineDataPathTest, ClearingASocketsPacketsKeepsTheOneUnderWayAtTheHeadOnlyWhenAsked) {
    struct Case {
        int headSocket;  // Whose packet has begun to leave when socket 3's packets are cleared.
        bool keepHead;
        bool inFlightAfter;
        size_t headBytesLeft;  // Of the head packet's 20 bytes, those that leave in all.
    };
    // One word of 8 bytes is out when the packets are cleared. A head of socket 3 that is not kept
    // therefore ends after 8 of its 20 bytes, while a head of socket 4 leaves whole whatever the
    // flag says.
    const Case cases[] = {
        {3, true, true, 20},
        {3, false, false, 8},
        {4, true, false, 20},
        {4, false, false, 20},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << "head of socket " << test.headSocket << ", keepHead " << test.keepHead);
        Engine engine;
        TCPConnection& three = engine.engine.getOrAddConnection(3);
        TCPConnection& four = engine.engine.getOrAddConnection(4);
        // The second argument gives each packet different contents, so a mix-up would show in the
        // comparison.
        const Bytes head = noise(20, 1);
        engine.engine.getOrAddConnection(test.headSocket).enqueRxPacket("rx", head, 0);
        three.enqueRxPacket("rx", noise(10, 2), 0);
        four.enqueRxPacket("rx", noise(12, 3), 0);
        // The output stalls as soon as it has taken one word, which holds the head packet part-way
        // out until the pause is lifted.
        engine.rx.pauses = [&](uint64_t) { return !engine.rx.words.empty(); };
        ASSERT_TRUE(engine.design.stepUntil([&] { return engine.rx.words.size() == 1; }));
        EXPECT_EQ(engine.engine.hasInFlightRxPackets(three), test.headSocket == 3);

        engine.engine.clearRxPackets(three, test.keepHead);
        EXPECT_EQ(engine.engine.hasInFlightRxPackets(three), test.inFlightAfter);
        engine.rx.pauses = nullptr;
        // Two words of the head and two of socket 4's packet remain at most. The spare cycles
        // would also bring out socket 3's 10-byte packet if it had survived the clearing.
        engine.design.step(20);
        EXPECT_THAT(Engine::takePackets(engine.rx),
                    ElementsAre(Packet{test.headSocket, Bytes(head.begin(), head.begin() + test.headBytesLeft)},
                                Packet{4, noise(12, 3)}));
    }
}

TEST(EngineDataPathTest, RefusesPacketsForOutputsThatWereNeverAdded) {
    Engine engine;
    TCPConnection& connection = engine.engine.getOrAddConnection(3);
    EXPECT_FAILS(connection.enqueRxPacket("rx7", noise(5), 0), HasSubstr("'rx7'"));
    EXPECT_FAILS(connection.enqueRxPacket(7, noise(5), 0), HasSubstr("id 7"));
    // Here the name is what clashes, since the engine under test already has an output called
    // "rx".
    EXPECT_FAILS(engine.engine.addRxOutput("rx", 5), HasSubstr("rx"));
}

TEST(EngineDataPathTest, PassesReceivedFramesUpstreamAndIPv4FramesToTheStack) {
    Engine engine;
    const Bytes early = frameFrom(ip_addr_of(10, 0, 0, 20));
    // The interface is still down, so this frame goes upstream but must leave no trace in the
    // stack's address table.
    engine.receive(early);
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netIn.words.empty(); }));
    // An empty input means that the last word was taken, not that it has passed through, so a few
    // more cycles follow.
    engine.design.step(2);
    engine.bringUp(kOwnAddress, kOwnMac);
    EXPECT_FALSE(knowsHost(ip_addr_of(10, 0, 0, 20))) << "a frame from before the interface came up";

    const Bytes ipv6 = ethernetFrame(macOf(kOwn), macOf(kPeer), noise(40), 0x86DD);
    const Bytes restarted = frameFrom(ip_addr_of(10, 0, 0, 22));
    // The payload alone is 9000 bytes, and the headers come on top of it.
    const Bytes huge = frameFrom(ip_addr_of(10, 0, 0, 23), 9000);
    // A frame that loses its end is given up when the next one starts.
    std::vector<Data> cutShort = frameWords(frameFrom(ip_addr_of(10, 0, 0, 21)));
    // Two words are 16 bytes, less than the headers need, and neither of them carries the end
    // flag.
    cutShort.resize(2);

    // Upstream is expected to see each word in the order fed, so this list also takes the frames
    // that the stack ignores or gives up.
    std::vector<Data> sent = frameWords(early);
    for (const std::vector<Data>& words :
         {frameWords(ipv6), cutShort, frameWords(restarted), frameWords(huge), frameWords(frameFrom(kPeer))}) {
        engine.netIn.feed(words);
        sent.insert(sent.end(), words.begin(), words.end());
    }
    // The five feeds lie back to back, so the restarted frame follows directly on the one without
    // an end.
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netIn.words.empty(); }));
    engine.design.step(2);

    EXPECT_TRUE(knowsHost(kPeer));
    EXPECT_TRUE(knowsHost(ip_addr_of(10, 0, 0, 22)));
    EXPECT_FALSE(knowsHost(ip_addr_of(10, 0, 0, 21)));
    EXPECT_FALSE(knowsHost(ip_addr_of(10, 0, 0, 23))) << "a frame too long for the buffer";
    // Words are compared rather than frames, as the cut frame has no end by which to recognise it.
    EXPECT_EQ(engine.upOut.words, sent);
}

TEST(EngineDataPathTest, DropsAWordOutsideAFrameAndLetsAStalledUpstreamMissWords) {
    Engine engine;
    engine.bringUp(kOwnAddress, kOwnMac);
    // Eight valid bytes with neither start nor end flag, arriving while no frame is open.
    Data stray(frame_word::kWidth);
    FrameWord{.bytes = 0x55, .count = 8}.into(stray);
    engine.netIn.feed({stray});
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netIn.words.empty(); }));
    EXPECT_TRUE(engine.design.step()) << "the dropped word counts as activity";
    engine.design.step();
    // The word is dropped for the stack alone; upstream still gets it.
    EXPECT_THAT(engine.upOut.words, ElementsAre(stray));

    // Upstream now refuses each word. The network input must drain all the same and the stack must
    // learn the host, so the words are lost to upstream instead of holding up reception.
    engine.upOut.pauses = [](uint64_t) { return true; };
    engine.receive(frameFrom(kPeer));
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netIn.words.empty(); }));
    engine.design.step(2);
    EXPECT_TRUE(knowsHost(kPeer));
    EXPECT_THAT(engine.upOut.words, ElementsAre(stray));
}

TEST(EngineDataPathTest, TakesTurnsWithUpstreamFramesAWholeFrameAtATime) {
    Engine engine;
    NetStack::start();
    // 20 bytes take three words and 12 bytes take two, which gives the 11 words awaited below.
    const Bytes stack1 = noise(20, 1), stack2 = noise(20, 2), up1 = noise(20, 3), up2 = noise(12, 4);
    engine.engine.enqueNetMacTxPacket(poolChain(stack1).get());
    engine.engine.enqueNetMacTxPacket(poolChain(stack2).get());
    // Words of the other width leave as frame words all the same.
    engine.upIn.feed(frameWords(up1, frame_word::kWideWidth));
    engine.upIn.feed(frameWords(up2, frame_word::kWideWidth));
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.netOut.words.size() == 3 + 3 + 3 + 2; }));
    // Surplus words would turn up in these extra cycles.
    engine.design.step(10);
    for (const Data& word : engine.netOut.words) EXPECT_EQ(word.size(), frame_word::kWidth);
    // Both stack frames were queued before the upstream ones were fed, yet the sources alternate,
    // and no frame is split by another.
    EXPECT_THAT(engine.takeSent(), ElementsAre(stack1, up1, stack2, up2));
}

TEST(EngineDataPathTest, AnUpstreamWordOutsideAFrameNeitherLeavesNorHoldsBackTheStacksFrames) {
    NetStack::start();
    const Bytes up = noise(20, 5);
    const std::vector<Data> upWords = frameWords(up);
    Data stray(frame_word::kWidth);
    FrameWord{.bytes = 0x55, .count = 8}.into(stray);
    Data strayEnd(frame_word::kWidth);
    // An end flag without a start before it must not be taken for the close of a frame.
    FrameWord{.bytes = 0x66, .count = 2, .end = true}.into(strayEnd);

    struct Case {
        const char* name;
        std::vector<Data> before;  // Upstream words before the stack's frame is queued.
        bool reset;
        std::vector<Bytes> sent;  // Whole frames on "net_mac_tx" afterwards.
    };
    const Bytes stack = noise(60, 6);
    const Case cases[] = {
        {"a word without flags", {stray}, false, {stack, up}},
        {"a lone end of frame", {strayEnd}, false, {stack, up}},
        // The first two words of the upstream frame leave; after the reset its third word, and the stray, are dropped.
        {"a frame cut by a reset", {upWords[0], upWords[1]}, true, {stack, up}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Engine engine;
        engine.upIn.feed(test.before);
        // The leading words have to be consumed before the stack's frame is queued, so that a
        // wrongly opened upstream frame would already be blocking it.
        ASSERT_TRUE(engine.design.stepUntil([&] { return engine.upIn.words.empty(); }));
        engine.design.step(3);
        // Words that left before the reset: two of the cut frame, none in the other cases, where a
        // stray word must not leave at all.
        const size_t cut = engine.netOut.words.size();
        if (test.reset) {
            engine.design.reset();
            // The third word of the cut frame carries the end flag, but the reset has forgotten
            // its start, so it counts as a stray.
            engine.upIn.feed({upWords[2], stray});
            engine.design.step(3);
        }
        engine.engine.enqueNetMacTxPacket(poolChain(stack).get());
        engine.upIn.feed(upWords);
        ASSERT_TRUE(engine.design.stepUntil([&] { return engine.upIn.words.empty(); }));
        engine.design.step(20);
        // The two words of the cut frame have no end and would spoil the reading of the whole
        // frames after them.
        engine.netOut.words.erase(engine.netOut.words.begin(), engine.netOut.words.begin() + cut);
        EXPECT_EQ(cut, test.reset ? 2U : 0U);
        EXPECT_THAT(engine.takeSent(), ::testing::ElementsAreArray(test.sent));
        EXPECT_THAT(engine.netOut.words, ::testing::IsEmpty());
    }
}

TEST(EngineDataPathTest, DiscardsKernelPacketsWhileDownAndRefusesUnknownSocketsOnceUp) {
    Engine engine;
    // No socket 7 exists, but with the interface down the packet is swallowed without an error.
    // The same packet is refused once the interface is up.
    engine.send(7, noise(20));
    ASSERT_TRUE(engine.design.stepUntil([&] { return engine.txIn.words.empty(); }));
    engine.design.step(2);

    engine.bringUp(kOwnAddress, kOwnMac);
    engine.send(7, noise(20));
    // The condition is never met, so the stepping goes on until the refusal comes or the limit of
    // 10 is used up.
    EXPECT_FAILS(engine.design.stepUntil([] { return false; }, 10),
                 HasSubstr("Trying to send on non-existent socket number 7"));
}

TEST(EngineDataPathTest, RefusesAKernelPacketLongerThanItsBuffer) {
    Engine engine;
    // 9001 bytes take 1126 words, which is why the limit below is far higher than in the other
    // refusal tests.
    engine.send(2, noise(9001));
    EXPECT_FAILS(engine.design.stepUntil([] { return false; }, 5000), HasSubstr("longer than 9000 bytes"));
}

TEST(EngineDataPathTest, RefusesAWordOfAnotherWidthThanTheFirstOnTheKernelAndUpstreamInputs) {
    // The first word on an input settles its width. The upstream input takes either frame width,
    // but not a change between words.
    for (const bool fromKernels : {true, false}) {
        Engine engine;
        const unsigned width = fromKernels ? socket_data_word::kWidth : frame_word::kWidth;
        Data first(width);
        // A whole frame in one word, so the first word is complete in itself and the width of the
        // second is what fails.
        FrameWord{.count = 8, .start = true, .end = true}.into(first);
        (fromKernels ? engine.txIn : engine.upIn).feed({first, Data(width + 1)});
        EXPECT_FAILS(engine.design.stepUntil([] { return false; }, 10),
                     HasSubstr("LHS(" + std::to_string(width) + ") != RHS(" + std::to_string(width + 1)));
    }
}

TEST(EngineDataPathTest, RunsTheStacksTimersOncePerPeriodForTheWholeProcess) {
    // Two engines in one process share the stack and its tick counter, so timers run by each of
    // them would make the count rise too fast.
    Engine first(TCPSync::rxFramed, "first");
    Engine second(TCPSync::rxFramed, "second");
    first.bringUp(kOwnAddress, kOwnMac);
    second.bringUp({10, 0, 0, 2}, {0x02, 0, 0, 0, 0, 2});
    // Earlier tests of the program may have run the timers a moment ago, so the count starts at a tick seen to happen.
    uint32_t before = tcp_ticks;
    ASSERT_TRUE(eventually([&] {
        first.design.step();
        return tcp_ticks != before;
    }));
    // Counting restarts right at a tick, so the next one is nearly a full period away and the
    // second engine's step must not add one.
    before = tcp_ticks;
    const auto start = std::chrono::steady_clock::now();
    second.design.step();
    EXPECT_EQ(tcp_ticks, before) << "the other engine finds the tick done";
    // Each slow tick is every other fast one, so 500 ms apart.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1300)) {
        first.design.step();
        second.design.step();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The time is measured after the last step, so a slow machine raises the bound as well. At
    // 1300 ms it is 1 + 2 = 3 ticks, the extra one allowing for where the period began.
    EXPECT_LE(tcp_ticks - before, 1 + elapsed / std::chrono::milliseconds(500));
    // Ticks near 500 and 1000 ms fall within the 1300 ms.
    EXPECT_GE(tcp_ticks - before, 2u);
}

TEST(EngineDataPathTest, PrintsBytesInHexadecimalAndRestoresTheStream) {
    std::ostringstream out;
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x7};
    printHex(out, bytes, 4);
    // 255 would come out as "ff" if the stream were still in hexadecimal. The bytes 0x00 and 0x7
    // check that each takes two digits.
    out << ' ' << 255;
    EXPECT_EQ(out.str(), "0aff0007 255");
}

}  // namespace
}  // namespace vadarovozu::test
