/*
 * Runs an address generator in a small simulated design and compares the commands it sends with
 * the expected ones. A rig writes the registers, resets the design, steps it until nothing more
 * happens and decodes the words that reached the collectors. Expected commands come from short
 * lists worked out by hand or, for random settings, from plain loops that compute the same pattern
 * independently. Registers have to be written before the reset that starts a walk, and collected
 * words last until the next reset. Further tests cover refused settings, printed notices, register
 * widths and output counts.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "memory/AddressGeneratorSync.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"
#include "tests/support/StreamEnds.h"
#include "tests/support/TestDesign.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The low 27 bits, the width of the address registers.
constexpr uint64_t kAddressMask = 0x7FFFFFF;

/// What a generator sends, as the controller reads it.
struct Command {
    uint64_t address;  ///< Bits 0 to 31.
    uint64_t bursts;
    // Set on the last command of a whole walk only. The defaults here let expected lists leave out
    // what a plain command does not change.
    bool tag = false;
    uint64_t increment = 1;

    bool operator==(const Command&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Command& c) {
        return out << "(" << c.bursts << " at " << c.address << (c.tag ? " tagged" : "") << ", inc " << c.increment
                   << ")";
    }
};

// Splits a word into address (bits 0 to 31), burst count (32 to 39), increment (40 to 47), stream
// selection (48 to 62) and tag (63). For example, 0x8001010400000008 is 4 bursts at 8, increment
// 1, tagged. A wrong stream is reported, but decoding goes on.
Command decode(uint64_t word) {
    EXPECT_EQ(word >> 48 & 0x7FFF, 1U) << "every command selects the first stream";
    return {.address = word & 0xFFFFFFFF,
            .bursts = word >> 32 & 0xFF,
            .tag = (word >> 63) != 0,
            .increment = word >> 40 & 0xFF};
}

using Registers = std::map<std::string, uint64_t>;

/// A generator whose outputs each go to a collector.
class Rig {
public:
    Rig(OperationMode mode, int outputs = 1) {
        const MemoryControllerConfigParams request{.boardType = btVel3,
                                                   .burstSize = 1,
                                                   .ramSize = 1536,
                                                   .ramFile = m_directory / "ram",
                                                   .cmdFifoDepth = 32,
                                                   .dataFifoDepth = 512};
        writeFile(request.ramFile, "");
        standardOutputOf([&] { m_config = std::make_shared<const MemoryControllerConfig>(request); });
        // The name "gen" is part of the notices and errors that the tests compare word for word.
        generator = &m_design.add<AddressGeneratorSync>("gen", outputs, m_config, mode);
        for (int i = 0; i < outputs; ++i) {
            collectors.push_back(&m_design.add<PushCollector>("collector" + std::to_string(i)));
            generator->connectPushOutput(i, *collectors.back(), 0);
        }
        m_design.stepper();
    }

    // Writes only the registers named and leaves the others as they are. Each value is given the
    // register's own width. An unknown name ends this function but not its caller, so the
    // registers after it in name order stay unwritten.
    void set(const Registers& values) const {
        for (const auto& [name, value] : values) {
            const MappedRegisterPtr reg = generator->getMappedReg(name);
            ASSERT_TRUE(reg) << name;
            reg->setData(Data(reg->getData().size(), value));
        }
    }

    /// Resets the design with these register values, and returns what the reset printed.
    std::string reset(const Registers& values) {
        // The text compared below is what `failure` holds after a reset that threw nothing, so any
        // refusal fails the test with its message.
        std::string failure;
        std::string printed = resetOrFail(values, failure);
        EXPECT_EQ(failure, "<nothing was thrown>");
        return printed;
    }

    /// The same for a reset that may fail: `failure` is its message.
    std::string resetOrFail(const Registers& values, std::string& failure) {
        set(values);
        // Drops what an earlier walk delivered; otherwise a rig used for several cases would
        // return old commands along with the new.
        for (PushCollector* collector : collectors) {
            collector->words.clear();
            collector->cycles.clear();
        }
        // The exception is caught inside the capture, so the printed text is returned even when
        // the reset fails.
        return standardOutputOf([&] { failure = failureOf([&] { m_design.reset(); }); });
    }

    /// Runs until the walk has been quiet for a while, and returns what output `i` received.
    std::vector<Command> run(size_t i = 0, uint64_t limit = 20'000) {
        // Any active step sets the count back to 0, so only 20 idle steps in a row end the run,
        // which leaves room for short stalls. The limit ends a walk that would never go quiet.
        // Calling this again for another output is fine: the result is everything collected since
        // the reset, not just during this call.
        for (uint64_t quiet = 0; quiet < 20 && limit > 0; --limit) quiet = m_design.step() ? 0 : quiet + 1;
        return received(i);
    }

    std::vector<Command> received(size_t i = 0) const {
        std::vector<Command> commands;
        for (const uint64_t word : collectors.at(i)->values()) commands.push_back(decode(word));
        return commands;
    }

    AddressGeneratorSync* generator;
    std::vector<PushCollector*> collectors;

private:
    // Members are destroyed in reverse order, so the directory with the RAM file outlives the
    // design and the rig's hold on the configuration.
    TempDirectory m_directory;
    MemoryControllerConfigPtr m_config;
    TestDesign m_design;
};

// Plain loops over what each pattern means, to hold the walks against.

/// `bursts` bursts from `start`, going on at 0 at the wrap address, in commands of `size` that begin with each run.
std::vector<Command> linearReference(uint64_t start, uint64_t bursts, uint64_t size, uint64_t wrap) {
    // Each round covers one run up to the wrap address. Start 8, 10 bursts, size 4, wrap 10: the
    // first run has 2 bursts at 8, then x equals the wrap and becomes 0, and the other 8 go out as
    // 4 at 0 and 4 at 4. The size must not be 0, or the inner loop would never end.
    std::vector<Command> commands;
    for (uint64_t x = start, left = bursts; left > 0;) {
        if (wrap != 0 && x == wrap) x = 0;
        // From above the wrap address the walk can never meet it, so everything left is one run.
        const uint64_t run = wrap != 0 && x < wrap ? std::min(left, wrap - x) : left;
        for (uint64_t done = 0; done < run; done += size) commands.push_back({x + done, std::min(size, run - done)});
        x += run;
        left -= run;
    }
    return commands;
}

// An empty list has no last command and is returned as it came.
std::vector<Command> tagLast(std::vector<Command> commands) {
    if (!commands.empty()) commands.back().tag = true;
    return commands;
}

// A block in the terms of the loops below: counts of bursts, rows and planes, strides in
// addresses, and starts as row and plane numbers rather than addresses. The moduli are the numbers
// at which rows and planes go on at 0.
struct Block {
    uint64_t x, y, z, size, startX, wrapX;
    int64_t strideY, strideZ;
    uint64_t firstRow, firstPlane, rowModulus, planeModulus;
};

// Repeats the same linear row for every row of every plane and shifts it by the base. A negative
// stride turns into a huge unsigned number, but the mask brings the sum back: row 1 with stride
// -16 and start 0 gives 0x7FFFFF0. The moduli must not be 0 unless there are no rows or no planes,
// when they are not used.
std::vector<Command> blockReference(const Block& b) {
    std::vector<Command> commands;
    for (uint64_t plane = 0; plane < b.z; ++plane) {
        for (uint64_t row = 0; row < b.y; ++row) {
            const uint64_t base =
                (plane + b.firstPlane) % b.planeModulus * b.strideZ + (row + b.firstRow) % b.rowModulus * b.strideY;
            for (Command c : linearReference(b.startX, b.x, b.size, b.wrapX)) {
                c.address = (c.address + base) & kAddressMask;
                commands.push_back(c);
            }
        }
    }
    // Tagged here and not per row, since one tag ends the whole block.
    return tagLast(commands);
}

// Rows are counted by `slowTop` and the commands of a row by `fastTop`. `wrapAt` is compared with
// the rows still to go, not with a row number.
struct Strided {
    uint64_t slowTop, fastTop, size, lastSize, first, restart, fastStep, rowStep, wrapAt, stride, inBlocks;
};

std::vector<Command> stridedReference(const Strided& s) {
    std::vector<Command> commands;
    uint64_t address = s.first;
    // Counts down as the registers are meant, so 0 in either count gives no commands at all.
    for (uint64_t slow = s.slowTop; slow > 0 && s.fastTop > 0; --slow) {
        for (uint64_t fast = s.fastTop; fast > 0; --fast) {
            // The last command of a row has its own size. The increment takes the low 7 bits of
            // the stride and adds 128 if `inBlocks` is set: 0x85 gives 5 without it and 0x85 with
            // it.
            commands.push_back(
                {address, fast == 1 ? s.lastSize : s.size, fast == 1 && slow == 1, s.inBlocks * 128 + s.stride % 128});
            // No step follows the last command of a row, so the row step counts from that
            // command's address and not from the start of the row.
            if (fast != 1) address = (address + s.fastStep) & kAddressMask;
        }
        // With two rows and `wrapAt` 2, the restart comes after the first row. A `wrapAt` of 0
        // never matches, because `slow` is at least 1 here.
        address = slow == s.wrapAt ? s.restart : (address + s.rowStep) & kAddressMask;
    }
    return commands;
}

TEST(AddressGeneratorTest, WalksALinearBlockOncePerResetWrappingToZero) {
    struct Case {
        uint64_t start, bursts, size, wrap;
        std::vector<Command> expected;
    } cases[] = {
        {10, 10, 4, 100, {{10, 4}, {14, 4}, {18, 2, true}}},
        {8, 10, 4, 10, {{8, 2}, {0, 4}, {4, 4, true}}},
        // Ending a command on the wrap address, or starting on it, goes on at 0 at once.
        {0, 6, 2, 4, {{0, 2}, {2, 2}, {0, 2, true}}},
        {5, 3, 2, 5, {{0, 2}, {2, 1, true}}},
        // A wrap address of 0, below the start, or negative never wraps.
        {0, 5, 2, 0, {{0, 2}, {2, 2}, {4, 1, true}}},
        {20, 6, 4, 10, {{20, 4}, {24, 2, true}}},
        {0x3FFFFFE, 4, 4, 0x4000000, {{0x3FFFFFE, 4, true}}},
    };
    // One rig serves all cases, so each reset must also start a fresh walk after a finished one.
    Rig rig(LINEAR1D);
    // The last case has a wrap of 0x4000000, the top bit of the 27-bit register, which makes it
    // negative. Its single command therefore runs across that address undivided.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start << ", wrap " << c.wrap);
        rig.reset({{"_Addr_En", 1},
                   {"_CmdSize", c.size},
                   {"_BlockSize_X", c.bursts},
                   {"_Start_X_Addr", c.start},
                   {"_Wrap_X", c.wrap}});
        EXPECT_EQ(rig.run(), c.expected);
    }
}

// The first command starts at 0x7FFFFFE and passes the limit without a warning, since only the
// start of a command is reduced. The next would start at 134217730, which is 2^27 + 2, and goes
// out as 2.
TEST(AddressGeneratorTest, ReducesAddressesBeyondTwentySevenBitsWithAWarning) {
    Rig rig(LINEAR1D);
    rig.reset({{"_Addr_En", 1}, {"_CmdSize", 4}, {"_BlockSize_X", 6}, {"_Start_X_Addr", 0x7FFFFFE}});
    std::vector<Command> commands;
    // The warning is printed while the walk runs and not by the reset, so the run itself is
    // captured.
    const std::string notices = standardOutputOf([&] { commands = rig.run(); });
    EXPECT_EQ(notices, "Warning: Address generated by 1D gen needs more than 27 bits: 134217730. New address: 2\n");
    EXPECT_THAT(commands, ElementsAre(Command{0x7FFFFFE, 4}, Command{2, 2, true}));
}

/// Whole numbers from `low` to `high`, both included, from one seeded sequence.
class Draw {
public:
    uint64_t operator()(uint64_t low, uint64_t high) {
        return std::uniform_int_distribution<uint64_t>(low, high)(m_random);
    }

private:
    // A fixed seed makes every run draw the same settings. All patterns share the sequence, so one
    // more draw anywhere changes every trial after it.
    std::mt19937_64 m_random{7};
};

void agreeOnLinearSettings(Draw& draw) {
    Rig linear(LINEAR1D);
    for (int trial = 0; trial < 150; ++trial) {
        // The size is drawn last because it may not exceed the burst count, nor the 255 that fit
        // its 8 bits.
        const uint64_t start = draw(0, 300), bursts = draw(1, 400), size = draw(1, std::min<uint64_t>(bursts, 255));
        // In turn: no wrap, a wrap on the start, one anywhere, one at or below the start, and a
        // negative one from -1 down to -101 as 27-bit numbers.
        const uint64_t wraps[] = {0, start, draw(1, 700), draw(0, start), kAddressMask - draw(0, 100)};
        const uint64_t wrap = wraps[draw(0, 4)];
        linear.reset({{"_Addr_En", 1},
                      {"_CmdSize", size},
                      {"_BlockSize_X", bursts},
                      {"_Start_X_Addr", start},
                      {"_Wrap_X", wrap}});
        // Extends the sign to 64 bits. Read as unsigned, a negative wrap is then far above any
        // address, and the reference never reaches it.
        const uint64_t signedWrap = wrap >= 0x4000000 ? wrap | ~kAddressMask : wrap;
        ASSERT_EQ(linear.run(), tagLast(linearReference(start, bursts, size, signedWrap)))
            << "start " << start << ", bursts " << bursts << ", size " << size << ", wrap " << wrap;
    }
}

void agreeOnBlockSettings(Draw& draw) {
    Rig block(BLOCK3D);
    for (int trial = 0; trial < 150; ++trial) {
        Block b{};
        b.x = draw(1, 20), b.y = draw(0, 4), b.z = draw(0, 4), b.size = draw(1, b.x), b.startX = draw(0, 30);
        const uint64_t wraps[] = {0, b.startX, draw(1, 60), 0x3FF - draw(0, 5)};
        b.wrapX = wraps[draw(0, 3)];
        // Both strides may come out as 0, which the generator accepts with a notice, or negative.
        b.strideY = static_cast<int64_t>(draw(0, 128)) - 64;
        b.strideZ = static_cast<int64_t>(draw(0, 4000)) - 2000;
        // Only a start that is a multiple of its stride is accepted, and negative strides divide it into nonsense.
        b.firstRow = b.strideY > 0 ? draw(0, 3) : 0;
        b.firstPlane = b.strideZ > 0 ? draw(0, 3) : 0;
        // The subtraction may pass below 0, which gives wraps of -2 and -1. With first row 1 and 3
        // rows, a wrap of -2 makes the modulus 6 and nothing wraps, while a wrap of 2 makes it 2
        // and the rows run 1, 0, 1.
        const uint64_t wrapY = draw(0, b.firstRow + b.y + 2) - 2, wrapZ = draw(0, b.firstPlane + b.z + 2) - 2;
        b.rowModulus = b.firstRow + b.y - wrapY;
        b.planeModulus = b.firstPlane + b.z - wrapZ;
        // The generator refuses such a block at reset, and the reference would divide by 0.
        // Without rows or planes neither applies, so those trials stay in.
        if (b.y > 0 && b.z > 0 && (b.rowModulus == 0 || b.planeModulus == 0)) continue;
        // The masks cut negative numbers to the widths of their registers: a stride of -64 is
        // written as 0x7C0 in 11 bits.
        block.reset({{"_Addr_En", 1},
                     {"_CmdSize", b.size},
                     {"_BlockSize_X", b.x},
                     {"_BlockSize_Y", b.y},
                     {"_BlockSize_Z", b.z},
                     {"_Start_X_Addr", b.startX},
                     {"_Wrap_X", b.wrapX},
                     {"_Wrap_Y", wrapY & 0x3FF},
                     {"_Wrap_Z", wrapZ & 0xFFF},
                     {"_Start_Y_Addr", (b.firstRow * b.strideY) & kAddressMask},
                     {"_Start_Z_Addr", (b.firstPlane * b.strideZ) & kAddressMask},
                     {"_Stride_Y", static_cast<uint64_t>(b.strideY) & 0x7FF},
                     {"_Stride_Z", static_cast<uint64_t>(b.strideZ) & 0x1FFFFF}});
        Block reference = b;
        // The register has 10 bits, so values from 0x200 up are negative and get their sign
        // extended for the unsigned comparison in the reference.
        reference.wrapX = b.wrapX >= 0x200 ? b.wrapX | ~uint64_t{0x3FF} : b.wrapX;
        std::vector<Command> commands;
        // Negative strides take some addresses beyond 27 bits, with a warning each.
        standardOutputOf([&] { commands = block.run(); });
        ASSERT_EQ(commands, blockReference(reference)) << "trial " << trial;
    }
}

void agreeOnStridedSettings(Draw& draw) {
    Rig strided(STRIDED2D);
    for (int trial = 0; trial < 150; ++trial) {
        // Steps are drawn from the full 27 bits, so large ones act as steps backwards. `wrapAt`
        // can also be 0 or more than the number of rows, where it never takes effect.
        const Strided s{.slowTop = draw(0, 5),
                        .fastTop = draw(0, 5),
                        .size = draw(1, 255),
                        .lastSize = draw(1, 255),
                        .first = draw(0, kAddressMask),
                        .restart = draw(0, kAddressMask),
                        .fastStep = draw(0, kAddressMask),
                        .rowStep = draw(0, kAddressMask),
                        .wrapAt = draw(0, 6),
                        .stride = draw(0, 255),
                        .inBlocks = draw(0, 1)};
        strided.reset({{"_Addr_En", 1},
                       {"_Command_Size", s.size},
                       {"_Fast_LastCMD_Size", s.lastSize},
                       {"_Slow_Top", s.slowTop},
                       {"_Fast_Top_CMDs", s.fastTop},
                       {"_Slow_Offset_plus_Start_Addr", s.first},
                       {"_Start_Addr", s.restart},
                       {"_CMD_Mul_FastStride", s.fastStep},
                       {"_Slow_Stride_Modified", s.rowStep},
                       {"_Slow_Top_Wrap", s.wrapAt},
                       {"_Fast_Stride", s.stride},
                       {"_Fast_Stride_MUL", s.inBlocks}});
        ASSERT_EQ(strided.run(), stridedReference(s)) << "trial " << trial;
    }
}

TEST(AddressGeneratorTest, AgreesWithPlainLoopsOnRandomSettings) {
    Draw draw;
    // A failed assertion in a helper only returns from that helper. The wrapper ends the test as
    // well, so later patterns do not run after a mismatch.
    ASSERT_NO_FATAL_FAILURE(agreeOnLinearSettings(draw));
    ASSERT_NO_FATAL_FAILURE(agreeOnBlockSettings(draw));
    ASSERT_NO_FATAL_FAILURE(agreeOnStridedSettings(draw));
}

TEST(AddressGeneratorTest, WalksTheRowsOfEachPlane) {
    Rig rig(BLOCK3D);
    const Registers volume = {{"_Addr_En", 1},     {"_CmdSize", 2},   {"_BlockSize_X", 2}, {"_BlockSize_Y", 2},
                              {"_BlockSize_Z", 2}, {"_Stride_Y", 16}, {"_Stride_Z", 256},  {"_Wrap_X", 100}};
    rig.reset(volume);
    EXPECT_THAT(rig.run(), ElementsAre(Command{0, 2}, Command{16, 2}, Command{256, 2}, Command{272, 2, true}));

    // Rows count from the start over the stride, modulo the start row plus the rows less the wrap.
    Registers shifted = volume;
    // The start address 32 over the stride 16 is row 2, and the modulus is 2 + 3 - 2 = 3. Rows 2,
    // 3 and 4 become 2, 0 and 1, at 32, 0 and 16.
    shifted.insert_or_assign("_BlockSize_Y", 3);
    shifted.insert_or_assign("_BlockSize_Z", 1);
    shifted.insert_or_assign("_Start_Y_Addr", 32);
    shifted.insert_or_assign("_Wrap_Y", 2);
    rig.reset(shifted);
    EXPECT_THAT(rig.run(), ElementsAre(Command{32, 2}, Command{0, 2}, Command{16, 2, true}));
}

TEST(AddressGeneratorTest, WalksStridedRowsAndRestartsWhereTheSlowCountSays) {
    Rig rig(STRIDED2D);
    Registers rows = {{"_Addr_En", 1},
                      {"_Slow_Top", 2},
                      {"_Fast_Top_CMDs", 3},
                      {"_Command_Size", 4},
                      {"_Fast_LastCMD_Size", 1},
                      {"_Slow_Offset_plus_Start_Addr", 100},
                      {"_CMD_Mul_FastStride", 4},
                      {"_Slow_Stride_Modified", 50},
                      {"_Fast_Stride", 0x85},
                      {"_Fast_Stride_MUL", 1}};
    // The second row starts at 158, which is 50 after the last command at 108 and not after the
    // row's start at 100.
    rig.reset(rows);
    EXPECT_THAT(rig.run(),
                ElementsAre(Command{100, 4, false, 0x85}, Command{104, 4, false, 0x85}, Command{108, 1, false, 0x85},
                            Command{158, 4, false, 0x85}, Command{162, 4, false, 0x85}, Command{166, 1, true, 0x85}));

    // The count stands at 2 during the first row, so the second one starts at 7 and the row step
    // is not used. With one command per row, each is a last command and has size 1.
    rows.insert_or_assign("_Slow_Top_Wrap", 2);
    rows.insert_or_assign("_Start_Addr", 7);
    rows.insert_or_assign("_Fast_Top_CMDs", 1);
    rows.insert_or_assign("_Fast_Stride_MUL", 0);
    rig.reset(rows);
    EXPECT_THAT(rig.run(), ElementsAre(Command{100, 1, false, 5}, Command{7, 1, true, 5}));
}

TEST(AddressGeneratorTest, SendsNothingForAnEmptyPattern) {
    struct Case {
        OperationMode mode;
        Registers registers;
    } cases[] = {
        {LINEAR1D, {{"_Addr_En", 1}, {"_CmdSize", 0}, {"_BlockSize_X", 4}}},
        {LINEAR1D, {{"_Addr_En", 0}, {"_CmdSize", 1}, {"_BlockSize_X", 4}}},
        {BLOCK3D, {{"_Addr_En", 1}, {"_CmdSize", 1}, {"_BlockSize_X", 4}, {"_BlockSize_Y", 0}, {"_BlockSize_Z", 3}}},
        {BLOCK3D, {{"_Addr_En", 1}, {"_CmdSize", 1}, {"_BlockSize_X", 4}, {"_BlockSize_Y", 3}, {"_BlockSize_Z", 0}}},
        // A count of 0 means no rows, or rows without commands; it does not count down from 65536.
        {STRIDED2D, {{"_Addr_En", 1}, {"_Command_Size", 1}, {"_Fast_LastCMD_Size", 1}, {"_Fast_Top_CMDs", 3}}},
        {STRIDED2D, {{"_Addr_En", 1}, {"_Command_Size", 1}, {"_Fast_LastCMD_Size", 1}, {"_Slow_Top", 3}}},
    };
    for (const Case& c : cases) {
        Rig rig(c.mode);
        // This also expects that nothing is thrown: an empty pattern is a valid setting, not a
        // refused one.
        rig.reset(c.registers);
        EXPECT_THAT(rig.run(), IsEmpty());
    }
}

TEST(AddressGeneratorTest, SendsOnEveryEnabledOutputAtOnceWithItsOffsetAndWaitsOutAnyStall) {
    Rig rig(LINEAR1D, 3);
    // Only output 2 stalls, for three cycles after its first two commands.
    rig.collectors[2]->pauses = pausesAt("..###");
    // Bit i enables output i, so output 1 stays silent whatever its offset. The notice prints the
    // same mask as the decimal number 5.
    const std::string notice = rig.reset({{"_Addr_En", 0b101},
                                          {"_CmdSize", 1},
                                          {"_BlockSize_X", 4},
                                          {"_Start_X_Addr", 8},
                                          {"_Offset_1", 500},
                                          {"_Offset_2", 0x7FFFFFF}});
    EXPECT_EQ(notice, "Address Generator gen reset. CmdSize: 1 Enabled: 5\n");
    EXPECT_THAT(rig.run(0), ElementsAre(Command{8, 1}, Command{9, 1}, Command{10, 1}, Command{11, 1, true}));
    EXPECT_THAT(rig.run(1), IsEmpty());
    // The sum is not cut to the 27 address bits.
    EXPECT_THAT(rig.run(2), ElementsAre(Command{0x8000007, 1}, Command{0x8000008, 1}, Command{0x8000009, 1},
                                        Command{0x800000A, 1, true}));
    // Output 0 is never paused itself, yet it skips cycles 3 to 5 too, because a command goes out
    // on all enabled outputs or on none.
    EXPECT_THAT(rig.collectors[0]->cycles, ElementsAre(1, 2, 6, 7));
    EXPECT_EQ(rig.collectors[2]->cycles, rig.collectors[0]->cycles);
}

// Each case breaks one rule and expects the exact message. Block settings are also reported on
// standard output before the failure, while the linear and strided ones only throw. The wrap cases
// make a modulus of 0: start 4 over stride 4 plus 2 rows is 3, the same as the wrap.
TEST(AddressGeneratorTest, RefusesSettingsThatThePatternCannotHave) {
    struct Case {
        OperationMode mode;
        Registers registers;
        std::string printed;
        std::string failure;
    } cases[] = {
        {LINEAR1D, {{"_CmdSize", 4}, {"_BlockSize_X", 3}}, "", "CmdSize must not be greater than BlockSize_X \n"},
        {BLOCK3D,
         {{"_CmdSize", 1}, {"_BlockSize_X", 1}, {"_Start_Y_Addr", 24}, {"_Stride_Y", 16}},
         "gen ERROR: Start_Y_Addr must be a int multiple of Stride_Y\n",
         "Start_Y_Addr must be a int multiple of Stride_Y \n"},
        {BLOCK3D,
         {{"_CmdSize", 1}, {"_BlockSize_X", 1}, {"_Stride_Y", 16}, {"_Start_Z_Addr", 3}, {"_Stride_Z", 2}},
         "gen ERROR: Start_Z_Addr must be a int multiple of Stride_Z\n",
         "Start_Z_Addr must be a int multiple of Stride_Z \n"},
        {BLOCK3D,
         {{"_CmdSize", 1},
          {"_BlockSize_X", 1},
          {"_BlockSize_Y", 2},
          {"_BlockSize_Z", 1},
          {"_Stride_Y", 4},
          {"_Stride_Z", 4},
          {"_Start_Y_Addr", 4},
          {"_Wrap_Y", 3}},
         "gen ERROR: Wrap_Y must not equal Start_Y_Addr / Stride_Y + BlockSize_Y\n",
         "Wrap_Y must not equal Start_Y_Addr / Stride_Y + BlockSize_Y \n"},
        {BLOCK3D,
         {{"_CmdSize", 1},
          {"_BlockSize_X", 1},
          {"_BlockSize_Y", 2},
          {"_BlockSize_Z", 1},
          {"_Stride_Y", 4},
          {"_Stride_Z", 4},
          {"_Wrap_Z", 1}},
         "gen ERROR: Wrap_Z must not equal Start_Z_Addr / Stride_Z + BlockSize_Z\n",
         "Wrap_Z must not equal Start_Z_Addr / Stride_Z + BlockSize_Z \n"},
        {STRIDED2D,
         {{"_Command_Size", 4}, {"_Slow_Top", 1}, {"_Fast_Top_CMDs", 1}},
         "",
         "Fast_LastCMD_Size must not be 0 \n"},
    };
    for (const Case& c : cases) {
        Rig rig(c.mode);
        // The enable is written ahead and kept, as the next call writes only the registers of the
        // case. Without it, the final check for silence would prove nothing.
        rig.set({{"_Addr_En", 1}});
        std::string failure;
        EXPECT_EQ(rig.resetOrFail(c.registers, failure), c.printed);
        EXPECT_EQ(failure, c.failure);
        // What failed stays idle until a reset succeeds.
        EXPECT_THAT(rig.run(), IsEmpty());
    }
}

// A start of 5 is no multiple of anything here, but with a stride of 0 it is not refused. Both
// rows then begin at 0 and the start has no effect.
TEST(AddressGeneratorTest, GoesOnWithAZeroStrideAfterSayingSo) {
    Rig rig(BLOCK3D);
    const std::string printed = rig.reset({{"_Addr_En", 1},
                                           {"_CmdSize", 1},
                                           {"_BlockSize_X", 1},
                                           {"_BlockSize_Y", 2},
                                           {"_BlockSize_Z", 1},
                                           {"_Start_Y_Addr", 5},
                                           {"_Stride_Z", 8}});
    EXPECT_EQ(printed,
              "gen ADDRESS GENERATOR SETUP ERROR:  STRIDE Y == 0\n"
              "Address Generator gen reset. CmdSize: 1 Enabled: 1\n");
    EXPECT_THAT(rig.run(), ElementsAre(Command{0, 1}, Command{0, 1, true}));
}

// The enable register is as wide as the number of outputs, hence 2 bits for the linear rig and 1
// for the strided one. Each case also names a register that must be refused in its mode.
TEST(AddressGeneratorTest, HasTheRegistersOfItsModeOnly) {
    struct Case {
        OperationMode mode;
        std::map<std::string, unsigned> widths;
        std::string missing;
    } cases[] = {
        {LINEAR1D,
         {{"_Addr_En", 2},
          {"_CmdSize", 8},
          {"_BlockSize_X", 28},
          {"_Wrap_X", 27},
          {"_Start_X_Addr", 27},
          {"_Offset_0", 27},
          {"_Offset_1", 27}},
         "_Stride_Y"},
        {BLOCK3D,
         {{"_CmdSize", 8},
          {"_BlockSize_X", 10},
          {"_BlockSize_Y", 10},
          {"_BlockSize_Z", 12},
          {"_Wrap_X", 10},
          {"_Wrap_Y", 10},
          {"_Wrap_Z", 12},
          {"_Start_X_Addr", 10},
          {"_Start_Y_Addr", 27},
          {"_Start_Z_Addr", 27},
          {"_Stride_Y", 11},
          {"_Stride_Z", 21}},
         "_Command_Size"},
        {STRIDED2D,
         {{"_Addr_En", 1},
          {"_Command_Size", 8},
          {"_Start_Addr", 27},
          {"_Slow_Top", 16},
          {"_Slow_Stride_Modified", 27},
          {"_Slow_Top_Wrap", 16},
          {"_Slow_Offset_plus_Start_Addr", 27},
          {"_Fast_Stride", 8},
          {"_Fast_Stride_MUL", 1},
          {"_CMD_Mul_FastStride", 27},
          {"_Fast_Top_CMDs", 16},
          {"_Fast_LastCMD_Size", 8}},
         "_Offset_1"},
    };
    for (const Case& c : cases) {
        // The strided mode takes a single output, so the others get two to show a second offset
        // register.
        Rig rig(c.mode, c.mode == STRIDED2D ? 1 : 2);
        for (const auto& [name, width] : c.widths) EXPECT_EQ(rig.generator->getRegisterSize(name), width) << name;
        EXPECT_FAILS(rig.generator->getRegisterSize(c.missing), "Register not available in current mode.\n");
    }
}

// Bad output counts end the process, so they are checked as deaths, while an unknown mode is
// thrown as an ordinary failure. The counts 15 and 16 mark both sides of the upper limit.
TEST(AddressGeneratorDeathTest, RefusesOutputCountsThatTheDesignCannotHave) {
    EXPECT_DEATH(Rig(LINEAR1D, 0), "num_of_streams > 0");
    EXPECT_DEATH(Rig(BLOCK3D, 16), "num_of_streams <= ");
    // The bars are escaped because the text is a regular expression, where a bare bar would
    // separate alternatives.
    EXPECT_DEATH(Rig(STRIDED2D, 2), "mode != STRIDED2D \\|\\| num_of_streams == 1");
    EXPECT_FAILS(Rig(static_cast<OperationMode>(3)), "Unknown operation mode. \n");
    EXPECT_NO_FATAL_FAILURE(Rig(LINEAR1D, 15));
}

}  // namespace
}  // namespace vadarovozu::test
