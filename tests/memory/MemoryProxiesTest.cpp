#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "memory/MemoryControllerCommand.h"
#include "memory/MemoryControllerPro.h"
#include "memory/MemoryProxies.h"
#include "tests/memory/Memory.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::HasSubstr;

Data dataCommand(uint64_t select, uint64_t bursts, uint64_t address, bool tag = false) {
    return MemoryControllerCommand::compose(tag, select, 1, bursts, address);
}

Data flagCommand(uint64_t select, uint32_t operation, uint32_t mask) {
    return MemoryControllerCommand::compose(false, select, operation, 0, mask);
}

/// Where kernel bit `bit` lies in a bus word of chunks of `chunkWidth` bits with `checkBits` at the top of each.
unsigned busBitOf(unsigned bit, unsigned chunkWidth, unsigned checkBits) {
    const unsigned dataBits = chunkWidth - checkBits;
    return bit / dataBits * chunkWidth + bit % dataBits;
}

/// The small board, with chunks of 64 bits and no check bits.
MemoryControllerConfigParams narrowBoard() {
    MemoryControllerConfigParams params = smallBoard();
    params.chunkWidth = 64;
    return params;
}

/// A kernel that writes words into the DRAM through proxies and reads them back: group "g" has the read stream "rd"
/// (select bit 0) and the write stream "wr" (select bit 1), and the kernel's commands go through the proxy "cmd".
class Kernel {
public:
    Kernel(const MemoryControllerConfigParams& params, unsigned width)
        : board(params),
          controller(design.add<MemoryControllerPro>("controller", board.configuration(), false)),
          commands(design.add<PushFeeder>("commands")),
          data(design.add<PushFeeder>("data")),
          commandProxy(design.add<MemoryProxyCommandSinkSync>("cmd")),
          writeProxy(design.add<MemoryProxyPushSinkSync>("wr")),
          readProxy(design.add<MemoryProxyPullSourceSync>("rd")),
          results(design.add<PullCollector>("results")) {
        commandProxy.setup("g", &controller);
        writeProxy.setup("wr", &controller, "g", width);
        readProxy.setup("rd", &controller, "g", width);
        commands.connectPushOutput("out", commandProxy, "g");
        data.connectPushOutput("out", writeProxy, "wr");
        results.connectPullInput("in", readProxy, "rd");
        standardOutputOf([&] { controller.streamsFinalise(); });
        design.stepper();
    }

    /// Steps until `condition` holds, and fails the test if it does not come.
    template <class Condition>
    void runUntil(Condition condition) {
        bool met = false;
        standardOutputOf([&] { met = design.stepUntil(condition, 1000); });
        ASSERT_TRUE(met);
    }

    Board board;
    TestDesign design;
    MemoryControllerPro& controller;
    PushFeeder& commands;
    PushFeeder& data;
    MemoryProxyCommandSinkSync& commandProxy;
    MemoryProxyPushSinkSync& writeProxy;
    MemoryProxyPullSourceSync& readProxy;
    PullCollector& results;
};

TEST(MemoryProxiesTest, LayTheKernelWordIntoTheDataBitsOfEachChunkAndBack) {
    const struct {
        MemoryControllerConfigParams board;
        unsigned width;
    } cases[] = {
        {wideBoard(64, mclECC), 1344},     // 24 chunks of 56 data bits.
        {wideBoard(64, mclParity), 1512},  // 24 chunks of 63.
        {wideBoard(96, mclECC), 1408},     // 16 chunks of 88.
        {wideBoard(64, mclECC), 1280},     // The kernel fills the data bits of fewer chunks than there are.
        {wideBoard(64, mclECC), 1536},     // As wide as the bus: the check bits are cleared in place.
        {wideBoard(0, mclNone), 1536},    {narrowBoard(), 128},  // No check bits: the low bits of the bus word.
    };
    for (const auto& expected : cases) {
        const unsigned chunkWidth = expected.board.chunkWidth;
        const unsigned checkBits = expected.board.checkBits;
        SCOPED_TRACE(testing::Message() << "chunks of " << chunkWidth << " with " << checkBits << " check bits, "
                                        << expected.width << "-bit kernel");
        Kernel kernel(expected.board, expected.width);
        const uint64_t burstWords = kernel.board.configuration()->getBurstWordSize();
        const auto bus = static_cast<unsigned>(kernel.board.configuration()->getStreamFIFOBitWidth());
        const std::vector<Data> words = randomWords(expected.width, 2 * burstWords, 7);

        kernel.data.feed(words);
        // The read waits for a flag that the write stream sets once its data is in the DRAM.
        kernel.commands.feed({dataCommand(0b10, 2, 3), flagCommand(0b10, MemoryControllerCommand::SetFlags, 1),
                              flagCommand(0b01, MemoryControllerCommand::BlockUntilFlagsSet, 1),
                              dataCommand(0b01, 2, 3, true)});
        kernel.runUntil([&] { return kernel.readProxy.isPullOutputDone(0); });

        for (size_t i = 0; i < words.size(); ++i) {
            const Data burst = kernel.controller.getRAM()->read(3 + i / burstWords, bus * burstWords);
            const Data stored = burst.slice(static_cast<unsigned>(i % burstWords * bus), bus);
            Data expectedBus(bus);
            for (unsigned bit = 0; bit < expected.width; ++bit) {
                const bool inPlace = expected.width == bus;
                if (inPlace && checkBits != 0 && bit % chunkWidth >= chunkWidth - checkBits) continue;
                expectedBus.set_bit(
                    static_cast<int>(inPlace || checkBits == 0 ? bit : busBitOf(bit, chunkWidth, checkBits)),
                    words[i].get_bit(static_cast<int>(bit)));
            }
            EXPECT_EQ(stored, expectedBus) << "bus word " << i;
            const Data& readBack = kernel.results.words.at(i);
            EXPECT_EQ(readBack, expected.width == bus ? expectedBus : words[i]) << "kernel word " << i;
        }
    }
}

TEST(MemoryProxiesTest, GiveEachReadProxyAResultOfItsOwnWidth) {
    const Board board(wideBoard(64, mclParity));
    TestDesign design;
    auto& controller = design.add<MemoryControllerPro>("controller", board.configuration(), false);
    const unsigned widths[] = {1344, 1512, 1512};
    std::vector<MemoryProxyPullSourceSync*> proxies;
    proxies.reserve(std::size(widths));
    for (size_t i = 0; i < std::size(widths); ++i) {
        const std::string name = "rd" + std::to_string(i);
        proxies.push_back(&design.add<MemoryProxyPullSourceSync>(name));
        proxies.back()->setup(name, &controller, "g", widths[i]);
    }
    standardOutputOf([&] { controller.streamsFinalise(); });
    const std::vector<Data> busWords = randomWords(1536, std::size(widths), 9);
    for (size_t i = 0; i < proxies.size(); ++i) {
        controller.getOutputStream("rd" + std::to_string(i))->pushInput(0, busWords[i]);
    }

    // All peeked before any is looked at, as a kernel with several read ports holds them.
    std::vector<const Data*> peeked;
    peeked.reserve(proxies.size());
    for (MemoryProxyPullSourceSync* proxy : proxies) peeked.push_back(&proxy->peekOutput(0));
    for (size_t i = 0; i < proxies.size(); ++i) {
        Data expected(widths[i]);
        for (unsigned bit = 0; bit < widths[i]; ++bit) {
            expected.set_bit(static_cast<int>(bit), busWords[i].get_bit(static_cast<int>(busBitOf(bit, 64, 1))));
        }
        EXPECT_EQ(*peeked[i], expected) << "proxy " << i;
    }
}

TEST(MemoryProxiesTest, RefuseAKernelWordThatTheBusCannotCarry) {
    const struct {
        MemoryControllerConfigParams board;
        bool writes;
        unsigned width;
    } cases[] = {
        {wideBoard(64, mclECC), true, 1600},                              // Wider than the bus.
        {wideBoard(64, mclECC), false, 1600}, {smallBoard(), true, 128},  // No chunk width to lay the word out by.
        {wideBoard(0, mclECC), true, 1536},                               // No chunk width to find the check bits by.
        {wideBoard(64, mclECC), true, 1400},                              // 24 chunks hold 1344 data bits.
        {wideBoard(64, mclECC), false, 1530},                             // 24 chunks hold 1344 data bits.
        {wideBoard(0, mclECC), false, 1344},                              // No chunk width to lay the word out by.
        {wideBoard(8, mclECC), true, 1000},                               // Chunks of nothing but check bits.
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(testing::Message() << (refused.writes ? "write" : "read") << " of " << refused.width << " bits");
        const Board board(refused.board);
        MemoryControllerPro controller("controller", board.configuration(), false);
        if (refused.writes) {
            MemoryProxyPushSinkSync proxy("proxy");
            EXPECT_FAILS(proxy.setup("proxy", &controller, "g", refused.width), HasSubstr("Memory proxy 'proxy': "));
        } else {
            MemoryProxyPullSourceSync proxy("proxy");
            EXPECT_FAILS(proxy.setup("proxy", &controller, "g", refused.width), HasSubstr("Memory proxy 'proxy': "));
        }
        EXPECT_FALSE(controller.hasCommandStream("g")) << "a refused proxy makes nothing";
    }
}

TEST(MemoryProxiesTest, JoinTheGroupOfTheirCommandChannelOrMakeIt) {
    const Board board(smallBoard());
    MemoryControllerPro controller("controller", board.configuration(), false);
    MemoryProxyPushSinkSync first("first");
    MemoryProxyPullSourceSync second("second");
    MemoryProxyCommandSinkSync commands("commands");
    first.setup("first", &controller, "g", 384);
    second.setup("second", &controller, "g", 384);
    commands.setup("g", &controller);
    standardOutputOf([&] { controller.streamsFinalise(); });

    const MemoryControlGroupPtr group = controller.getMemoryControlGroup("g");
    EXPECT_EQ(controller.getStreams().size(), 2U);
    EXPECT_EQ(group->getStream(dataCommand(0b01, 1, 0)), controller.getOutputStream("second")) << "reads count first";
    EXPECT_EQ(group->getStream(dataCommand(0b10, 1, 0)), controller.getInputStream("first"));
    EXPECT_EQ(commands.getPushOutputName(0), "prxy_out_g");
    EXPECT_EQ(first.getPushOutputName(0), "prxy_out_first");
    EXPECT_EQ(second.getPullInputName(0), "prxy_in_second");
}

TEST(MemoryProxiesTest, MadeByLookUpTheyUseTheStreamThatExists) {
    const Board board(smallBoard());
    TestDesign design;
    auto& controller = design.add<MemoryControllerPro>("controller", board.configuration(), false);
    design.add<MemoryProxyPushSinkSync>("wr").setup("wr", &controller, "g", 384);
    design.add<MemoryProxyPullSourceSync>("rd").setup("rd", &controller, "g", 384);
    design.add<MemoryProxyCommandSinkSync>("cmd").setup("g", &controller);

    EXPECT_FAILS(MemoryProxyPushSinkSync("again", "rd", &controller), "Stream not found. \n");
    EXPECT_FAILS(MemoryProxyPullSourceSync("again", "wr", &controller), "Stream not found. \n");
    EXPECT_FAILS(MemoryProxyCommandSinkSync("again", "wr", &controller), "Stream not found. \n");
    auto& writer = design.add<MemoryProxyPushSinkSync>("wr_again", "wr", &controller);
    auto& reader = design.add<MemoryProxyPullSourceSync>("rd_again", "rd", &controller);
    writer.setup("wr_again", &controller, "g", 384);
    reader.setup("rd_again", &controller, "g", 384);
    standardOutputOf([&] { controller.streamsFinalise(); });

    ASSERT_EQ(controller.getStreams().size(), 2U) << "no stream was added";
    writer.pushInput(0, Data(384, 5));
    EXPECT_EQ(controller.getInputStream("wr")->getNumberOfWordsInFifo(), 1U);
    controller.getOutputStream("rd")->pushInput(0, Data(384, 6));
    EXPECT_EQ(reader.peekOutput(0), Data(384, 6));
}

TEST(MemoryProxiesTest, CommandProxyStallsWhileAnyQueueOfItsGroupIsFull) {
    Kernel kernel(smallBoard(2), 384);
    // Writes that wait for data fill the write stream's queue; the read behind them has room, but waits.
    kernel.commands.feed({dataCommand(0b10, 1, 0), dataCommand(0b10, 1, 1), dataCommand(0b01, 1, 0)});
    standardOutputOf([&] { kernel.design.step(10); });

    EXPECT_TRUE(kernel.commandProxy.isPushInputStalled(0));
    EXPECT_EQ(kernel.commands.words.size(), 1U);
    EXPECT_EQ(kernel.controller.getOutputStream("rd")->getCommandCount(), 0U);
}

TEST(MemoryProxiesTest, CommandProxyKeepsACommandThatAnotherProducerBeatToTheQueue) {
    const Board board(smallBoard(1));
    TestDesign design;
    auto& controller = design.add<MemoryControllerPro>("controller", board.configuration(), false);
    // Pushes straight into the group's command stream, as an address generator does.
    auto& generator = design.add<PushFeeder>("generator", std::vector<Data>{dataCommand(1, 1, 10)});
    auto& kernel = design.add<PushFeeder>("kernel", std::vector<Data>{dataCommand(1, 1, 11), dataCommand(1, 1, 12)});
    auto& data = design.add<PushFeeder>("data", randomWords(384, 6, 9));
    auto& commandProxy = design.add<MemoryProxyCommandSinkSync>("cmd");
    auto& writeProxy = design.add<MemoryProxyPushSinkSync>("wr");
    commandProxy.setup("g", &controller);
    writeProxy.setup("wr", &controller, "g", 384);
    generator.connectPushOutput("out", *controller.getCommandStream("g"), "g");
    kernel.connectPushOutput("out", commandProxy, "g");
    data.connectPushOutput("out", writeProxy, "wr");
    standardOutputOf([&] { controller.streamsFinalise(); });
    // The kernel's first command leaves once the generator's is on its way into the queue, which holds one.
    kernel.pauses = pausesAt("#");
    data.pauses = pausesAt("######");

    standardOutputOf([&] { design.step(3); });
    EXPECT_TRUE(commandProxy.isPushInputStalled(0)) << "the command waits in the proxy";
    EXPECT_EQ(kernel.words.size(), 1U);
    standardOutputOf([&] { ASSERT_TRUE(design.stepUntil([&] { return kernel.words.empty(); }, 1000)); });
    standardOutputOf([&] { design.step(20); });

    const std::vector<Data> sent = randomWords(384, 6, 9);
    for (uint64_t i = 0; i < 3; ++i) {
        const Data burst = controller.getRAM()->read(10 + i, 768);
        EXPECT_EQ(burst, sent[2 * i + 1].cat(sent[2 * i])) << "burst " << 10 + i;
    }
}

}  // namespace
}  // namespace vadarovozu::test
