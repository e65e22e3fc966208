/*
 * Drives MemoryControllerPro cycle by cycle and reads its behaviour largely from the text it
 * prints. Commands go into a group's command stream, move to the queue of the stream they select,
 * and are then executed as the arbitration reaches them; a tagged one may raise the interrupt.
 * Streams are added before streamsFinalise, and the design is stepped after it. Rig does this for
 * the cases that need just read streams in one group, while others build the controller
 * themselves.
 */
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "memory/MemoryControllerCommand.h"
#include "memory/MemoryControllerPro.h"
#include "tests/memory/Memory.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

/// Selects stream `stream` of its group, and needs no data.
Data nothingFor(unsigned stream, bool tag = false) {
    // A size of 0 makes it a flag command, which is why it waits for no data. Stream 2 gives the
    // select 0b100.
    return MemoryControllerCommand::compose(tag, uint64_t{1} << stream, MemoryControllerCommand::NoOperation, 0, 0);
}

/// A controller of its own, in a design of its own, with read streams "r0", "r1" ... in group "g".
class Rig {
public:
    explicit Rig(unsigned readStreams, const MemoryControllerConfigParams& params = smallBoard(8))
        : board(params), controller(design.add<MemoryControllerPro>("controller", board.configuration(), false)) {
        const MemoryControlGroupPtr group = controller.addMemoryControlGroup("g");
        for (unsigned i = 0; i < readStreams; ++i) group->addOutputStream("r" + std::to_string(i));
        standardOutputOf([&] { controller.streamsFinalise(); });
        design.stepper();
    }

    void command(const Data& word) const { controller.getCommandStream("g")->pushInput(0, word); }

    void setMasks(uint64_t disableOr, uint64_t enableAnd) const {
        const auto width = static_cast<unsigned>(controller.getStreams().size());
        controller.getMappedReg("MemoryControllerPro_Int_Disable_OR")->setData(Data(width, disableOr));
        controller.getMappedReg("MemoryControllerPro_Int_Enable_AND")->setData(Data(width, enableAnd));
    }

    /// What the design printed in a cycle.
    std::string step() {
        return standardOutputOf([&] { design.step(); });
    }

    /// The stream that executed a command in the cycle, or '.'.
    char executedStream() {
        static const std::regex executedLine("Command on stream #([0-9]+)");
        // Has to be a named variable, since the match refers into this text until the number is
        // taken out.
        const std::string notices = step();
        std::smatch found;
        return std::regex_search(notices, found, executedLine) ? found[1].str()[0] : '.';
    }

    // Members are built in this order, and the controller needs both the board's configuration and
    // the design that it is added to.
    Board board;
    TestDesign design;
    MemoryControllerPro& controller;
};

class ControllerTest : public testing::Test {
protected:
    Board board{smallBoard()};
    TestDesign design;
    MemoryControllerPro& controller = design.add<MemoryControllerPro>("controller", board.configuration(), false);
};

TEST_F(ControllerTest, NumbersTheReadStreamsOfAllGroupsBeforeTheWriteStreams) {
    const MemoryControlGroupPtr a = controller.addMemoryControlGroup("a");
    const MemoryControlGroupPtr b = controller.addMemoryControlGroup("b");
    // a_w is added second but ends as stream 2, behind the read stream of the later group b.
    a->addOutputStream("a_r");
    a->addInputStream("a_w");
    b->addOutputStream("b_r");
    const std::string notices = standardOutputOf([&] { controller.streamsFinalise(); });

    EXPECT_THAT(notices, HasSubstr("Memory Controller registered stream: OUTPUT_a_0\n"
                                   "Memory Controller registered stream: OUTPUT_b_1\n"
                                   "Memory Controller registered stream: a_w\n"));
    std::vector<std::string> kernelSides;
    for (const InputOutputStreamPtr& stream : controller.getStreams()) {
        kernelSides.push_back(stream->getType() == stOutput ? stream->getOutputName() : stream->getInputName());
    }
    EXPECT_THAT(kernelSides, ElementsAre("a_r", "b_r", "a_w"));
    // The number in this name is the group's, not the stream's: a_w is stream 2 of the controller,
    // and both read streams of a two-stream rig are called OUTPUT_g_0.
    EXPECT_EQ(controller.getStreams()[2]->getOutputName(), "INPUT_a_0");

    const FifoCommandStreamPtr commands = controller.getCommandStream("b");
    EXPECT_EQ(commands->getName(), "b");
    EXPECT_EQ(commands->getOutputName(), "CTRL_1");
    EXPECT_EQ(a->getStream(nothingFor(0)), controller.getOutputStream("a_r"));
    // A command selects within its own group, read streams first, so bit 1 means a_w here although
    // the controller counts it as stream 2.
    EXPECT_EQ(a->getStream(nothingFor(1)), controller.getInputStream("a_w"));
    EXPECT_EQ(controller.getMappedReg("MemoryControllerPro_Int_Enable_AND")->getData().size(), 3U);
    EXPECT_EQ(controller.getMappedReg("MemoryControllerPro_Int_Disable_OR")->getData().size(), 3U);
    EXPECT_EQ(controller.getMappedReg("MemoryControllerPro_Arb_Control")->getData().size(), 8U);
    EXPECT_EQ(controller.getMappedReg("MemoryControllerPro_phy_init_done")->getData(), Data(1, 1));
}

TEST_F(ControllerTest, LooksStreamsAndGroupsUpByName) {
    const MemoryControlGroupPtr first = controller.addMemoryControlGroup("twice");
    controller.addMemoryControlGroup("twice");
    first->addInputStream("w");

    // Of two groups with one name, the lookup finds the one added first.
    EXPECT_EQ(controller.getMemoryControlGroup("twice"), first);
    EXPECT_TRUE(controller.hasCommandStream("twice"));
    EXPECT_TRUE(controller.hasInputStream("w"));
    EXPECT_FALSE(controller.hasOutputStream("w"));
    EXPECT_FAILS(controller.getOutputStream("w"), "Stream not found. \n");
    EXPECT_FAILS(controller.getInputStream("r"), "Stream not found. \n");
    EXPECT_FAILS(controller.getMemoryControlGroup("none"), "Group not found. \n");
    EXPECT_FAILS(controller.getCommandStream("none"), "Stream not found. \n");
}

TEST_F(ControllerTest, WithoutAStreamFailsToFinaliseAndNeverRuns) {
    controller.addMemoryControlGroup("empty");
    EXPECT_THAT(failureOf([&] { standardOutputOf([&] { controller.streamsFinalise(); }); }), HasSubstr("not-a-number"));
    EXPECT_FALSE(controller.runCycle());
}

TEST(ControllerArbitrationTest, GoesRoundRobinWithoutWrappingWithinACycle) {
    const struct {
        unsigned streams;
        std::vector<std::string> commands;  ///< The streams of the commands that arrive before each cycle.
        // The search starts behind the stream last served and stops at the last stream, so
        // starting over costs a cycle. In the first case stream 0 runs, the second cycle looks at
        // streams 1 and 2 only, and the second command runs in the third: "0.0". After the last
        // stream the next search begins at 0 with no gap, as in "010101".
        std::string executed;
    } cases[] = {
        {3, {"0", "0", ""}, "0.0"}, {3, {"0", "", "1"}, "0.1"},        {3, {"1", "0"}, "1.0"},
        {2, {"010101"}, "010101"},  {2, {"0000", "", "1"}, "0.010.0"}, {1, {"000"}, "000."},
    };
    for (const auto& expected : cases) {
        Rig rig(expected.streams);
        std::string timeline;
        for (size_t cycle = 0; cycle < expected.executed.size(); ++cycle) {
            if (cycle < expected.commands.size()) {
                for (const char stream : expected.commands[cycle]) rig.command(nothingFor(stream - '0'));
            }
            timeline += rig.executedStream();
        }
        EXPECT_EQ(timeline, expected.executed) << expected.streams << " streams";
    }
}

TEST(ControllerInterruptTest, RaisesTheInterruptAsTheMasksLatchedAtResetAllow) {
    const struct {
        uint64_t disableOr;
        uint64_t enableAnd;
        // Registers written after the reset change nothing yet: 0T1T2T gives "III" then, but "II."
        // when the same enableAnd mask is in place before it.
        bool writtenAfterReset;
        std::string commands;    ///< A stream, then 'T' for a tagged command or 'U' for an untagged one.
        // In the fourth case 0T alone is not enough, 1U does not count for want of a tag, and 1T
        // completes the pair that enableAnd names. The fifth case has the pair in the other order.
        std::string interrupts;  ///< 'I' for each command that raised the interrupt.
    } cases[] = {
        {0b000, 0b000, false, "0T1U2T0U0T", "I.I.I"}, {0b010, 0b000, false, "1T0T1T", ".I."},
        {0b100, 0b000, false, "2T1T", ".I"},          {0b011, 0b011, false, "0T1U1T0T2T", "..I.."},
        {0b011, 0b011, false, "1T0T", ".I"},          {0b000, 0b011, false, "0T1T2T0T", "II.."},
        {0b111, 0b000, true, "0T1T", "II"},           {0b000, 0b011, true, "0T1T2T", "III"},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(testing::Message() << "or " << expected.disableOr << ", and " << expected.enableAnd << ", "
                                        << expected.commands);
        // A new rig for each case, since the controller remembers the streams of tagged commands
        // from one cycle to the next.
        Rig rig(3);
        if (!expected.writtenAfterReset) rig.setMasks(expected.disableOr, expected.enableAnd);
        standardOutputOf([&] { rig.design.reset(); });
        if (expected.writtenAfterReset) rig.setMasks(expected.disableOr, expected.enableAnd);

        std::string interrupts;
        for (size_t i = 0; i < expected.commands.size(); i += 2) {
            rig.command(nothingFor(expected.commands[i] - '0', expected.commands[i + 1] == 'T'));
            // The arbitration reaches any stream within two cycles.
            const std::string notices = rig.step() + rig.step();
            interrupts += notices.find("INTERRUPT (") != std::string::npos ? 'I' : '.';
        }
        EXPECT_EQ(interrupts, expected.interrupts);
    }
}

TEST(ControllerInterruptTest, ShowsTheStreamsAndTheMasksInItsNotices) {
    Rig rig(2);
    rig.setMasks(0b10, 0b00);
    EXPECT_EQ(standardOutputOf([&] { rig.design.reset(); }),
              "Memory Controller Reset (disable or: 2, enable and: 0)\n");
    // Stream 1 comes first into the FIFO, but both commands are queued in the first cycle and the
    // arbitration begins with stream 0.
    rig.command(nothingFor(1, true));
    rig.command(nothingFor(0, true));
    EXPECT_EQ(rig.step(),
              "Group 'g' queued command: address(0,27): 0 size(32,8): 0 inc(40,8): 0 stream(48,15): 2 tag(63,1): 1 \n"
              "Group 'g' queued command: address(0,27): 0 size(32,8): 0 inc(40,8): 0 stream(48,15): 1 tag(63,1): 1 \n"
              "Memory Controller: Command on stream #0(OUTPUT_g_0) executed. (Interrupt streams value: 1)\n"
              "INTERRUPT (1, 1)\n");
    // The value 3 has the bits of both streams, as the tag of stream 0 is remembered. Bit 1 of the
    // disable mask is set, so no interrupt line follows.
    EXPECT_EQ(rig.step(),
              "Memory Controller: Command on stream #1(OUTPUT_g_0) executed. (Interrupt streams value: 3)\n");
}

TEST(ControllerGroupTest, DropsANullCommandWithANotice) {
    Rig rig(1);
    rig.command(Data(64, 0));
    EXPECT_EQ(rig.step(), "Group 'g' received NULL command.\n");
    // The word is taken out of the FIFO all the same, so it does not block the commands behind it.
    EXPECT_TRUE(rig.controller.getCommandStream("g")->isEmpty());
    EXPECT_EQ(rig.controller.getStreams()[0]->getCommandCount(), 0U);
}

TEST(ControllerGroupTest, ACommandForAFullQueueHoldsBackThoseBehindIt) {
    const Board board(smallBoard(2));
    TestDesign design;
    auto& controller = design.add<MemoryControllerPro>("controller", board.configuration(), false);
    const MemoryControlGroupPtr group = controller.addMemoryControlGroup("g");
    const FifoOutputStreamPtr reader = group->addOutputStream("r");
    const FifoInputStreamPtr writer = group->addInputStream("w");
    standardOutputOf([&] {
        controller.streamsFinalise();
        design.stepper();
    });
    const FifoCommandStreamPtr commands = controller.getCommandStream("g");

    // The writes wait for data that never comes.
    const Data write = MemoryControllerCommand::compose(false, 0b10, 1, 1, 0);
    const Data read = MemoryControllerCommand::compose(false, 0b01, 1, 1, 0);
    // Two writes fill the writer's queue of 2, which stalls the group's input as soon as the
    // second is in.
    for (const Data& word : {write, write}) commands->pushInput(0, word);
    standardOutputOf([&] { design.step(); });
    EXPECT_TRUE(group->isCommandInputStalled());
    // The third write finds no room and stays in the FIFO, and the read behind it waits although
    // its own queue is empty.
    for (const Data& word : {write, read}) commands->pushInput(0, word);
    standardOutputOf([&] { design.step(3); });

    EXPECT_EQ(writer->getCommandCount(), 2U);
    EXPECT_EQ(reader->getCommandCount(), 0U) << "behind a command that waits";
    EXPECT_EQ(commands->getNumberOfWordsInFifo(), 2U);
    // Two waiting words fill this FIFO as well, so the producer is held back in turn.
    EXPECT_TRUE(commands->isPushInputStalled(0));
}

TEST(ControllerGroupTest, ACommandForAStreamThatTheGroupLacksEndsTheSimulation) {
    Rig rig(2);
    // Select bit 2 asks for a third stream, and with two read streams and no write stream 2 < 2
    // does not hold.
    rig.command(nothingFor(2));
    EXPECT_FAILS(rig.step(), HasSubstr("stream_number < oc + ic"));
}

TEST(DefaultControllerTest, IsTheFirstOneMadeUntilThatOneIsDestroyed) {
    const Board board(smallBoard());
    // The default is shared by the whole process, so one left over from elsewhere would spoil the
    // expectations below.
    ASSERT_EQ(MemoryControllerPro::get_default_controller(nullptr), nullptr);
    {
        const MemoryControllerPro first(MemoryControllerPro::kDefaultName, board.configuration(), true);
        {
            // Asks to be the default too, but first holds the place. Its destruction must not
            // clear an entry that is not its own.
            const MemoryControllerPro second(MemoryControllerPro::kDefaultName, board.configuration(), true);
            const MemoryControllerPro other("other", board.configuration(), false);
            EXPECT_EQ(MemoryControllerPro::get_default_controller(nullptr), &first);
        }
        EXPECT_EQ(MemoryControllerPro::get_default_controller(nullptr), &first) << "the second was never the default";
    }
    EXPECT_EQ(MemoryControllerPro::get_default_controller(nullptr), nullptr);

    MemoryControllerConfigParams odd = smallBoard();
    // A burst is two words of 384 bits, or 96 bytes, and 1000 is 10 * 96 + 40.
    odd.ramSize = 1000;  // Not a whole number of bursts.
    const Board refused(odd);
    EXPECT_FAILS(MemoryControllerPro(MemoryControllerPro::kDefaultName, refused.configuration(), true),
                 HasSubstr("RAM size must be multiple of burst size"));
    // The failed object is gone, so the default must not be left pointing at it.
    EXPECT_EQ(MemoryControllerPro::get_default_controller(nullptr), nullptr) << "after a constructor that failed";
}

}  // namespace
}  // namespace vadarovozu::test
