/*
 * Reads and writes mapped registers and memories the way a host does, through the block that owns
 * them, one by one or in batches. The block finds the element at an address, asks for fresh
 * register values before a read and hears of each host write that reaches an element. ProbeBlock
 * counts both in `refreshes` and `hostWrites`. The tests also cover elements without an address,
 * lifetimes, error messages and dumps to files.
 */
#include <filesystem>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <gmock/gmock.h>

#include "tests/core/ProbeBlock.h"
#include "tests/support/Failure.h"
#include "tests/support/Files.h"

namespace vadarovozu::test {
namespace {

using namespace std::string_literals;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;

struct MappedRegisterTest : testing::Test {
    MappedRegisterTest() { reg->assignAddress(64); }

    ProbeBlock block;
    // 44 bits take six bytes, at addresses 64 to 69, and the last byte has just four usable bits.
    const MappedRegisterPtr reg = block.registerMappedRegister("r", Data(44, 0x65544332211));
};

struct MappedMemoryTest : testing::Test {
    MappedMemoryTest() { memory->assignAddress(0x100); }

    ProbeBlock block;
    // One entry of 68 bits spans three addresses in single accesses, which move 32 bits, but two
    // in batches, which move 36.
    const MappedMemoryPtr memory = block.registerMappedMemory("m", 68, 2);
};

TEST_F(MappedRegisterTest, IsReadThroughAWindowOfFourBytesAtAnyAddress) {
    // The lowest address gives the lowest byte, and bytes outside the register read as zero. At 61
    // just the fourth byte of the window, address 64, is inside, hence 0x11000000. The last window
    // would wrap past the end of the address space and must not reach anything.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {60, 0}, {61, 0x11000000}, {64, 0x44332211}, {67, 0x065544}, {69, 0x06}, {70, 0}, {0xFFFFFFFE, 0},
    };
    for (const auto& [address, value] : cases) EXPECT_EQ(block.getMappedElement(address), value) << address;
    EXPECT_EQ(block.refreshes, std::ssize(cases));
}

TEST_F(MappedRegisterTest, TakesTheEnabledBytesAndAnnouncesEveryWriteThatOverlapsIt) {
    // Each mask bit enables one byte. At 61 the top byte 0xDD lands on address 64; at 68 the byte
    // 0xBB is cut to its low four bits. A mask of 0 changes nothing but is still announced.
    const struct {
        uint32_t address, mask;
        uint64_t value;
        int announced;
    } cases[] = {
        {60, 0xF, 0, 0},          {61, 0xF, 0xDD, 1},          {62, 0xF, 0xDDCC, 1}, {64, 0x0, 0, 1},
        {64, 0x5, 0x00CC00AA, 1}, {68, 0xF, 0xBAA00000000, 1}, {70, 0xF, 0, 0},
    };
    for (const auto& expected : cases) {
        block.hostWrites = 0;
        // Clears the register from the model's side, which is not announced as a host write.
        reg->setData(Data(44));
        block.setMappedElement(expected.address, 0xDDCCBBAA, expected.mask);
        EXPECT_EQ(reg->getData().toUInt64(), expected.value) << expected.address;
        EXPECT_EQ(block.hostWrites, expected.announced) << expected.address;
    }
}

TEST_F(MappedRegisterTest, BatchesMoveOneBytePerEntry) {
    // An entry is taken when the lowest bit of its second field is set, so 0xFE does not count.
    // Bytes 64 and 66 keep 0x11 and 0x33, and the sixth entry lies beyond the count of 5.
    const mapped_registers_data_s written[] = {{0xAA, 0xFE, 0}, {0xBB, 1, 0}, {0xCC, 0, 0},
                                               {0xDD, 1, 0},    {0xEE, 1, 0}, {0xFF, 1, 0}};
    block.mecWriteMappedRegisters(64, written, 5);
    EXPECT_EQ(reg->getData().toUInt64(), 0x6EEDD33BB11U);
    EXPECT_EQ(block.hostWrites, 2);

    std::vector<mapped_registers_data_s> read(7);
    read[0].data = 0x80;  // Another block's answer.
    // Starts one byte before the register. That entry has to keep its 0x80, and the seventh,
    // beyond the count, stays 0 although the register has a byte there.
    block.mecReadMappedRegisters(63, read.data(), 6);
    const auto byte = [](int data) {
        return AllOf(Field(&mapped_registers_data_s::data, data), Field(&mapped_registers_data_s::valid, 0));
    };
    EXPECT_THAT(read, ElementsAre(byte(0x80), byte(0x11), byte(0xBB), byte(0x33), byte(0xDD), byte(0xEE), byte(0)));
    // One refresh serves the whole batch.
    EXPECT_EQ(block.refreshes, 1);
}

TEST_F(MappedRegisterTest, KeepsItsWidthItsAddressAndItsName) {
    EXPECT_FAILS(reg->setData(Data(48)), "Tried to set a mapped register of size 44 with a value of size 48.");
    // Even the address it already has is refused.
    EXPECT_FAILS(reg->assignAddress(64), "attempt to set mapped element address 64 but it already has address 64");
    EXPECT_FAILS(block.registerMappedRegister("r", Data(1)),
                 "attempt to register mapped register r which already exists");

    // Registers and memories have separate names, so both kinds may use "r".
    const MappedMemoryPtr namesake = block.registerMappedMemory("r", 8, 1);
    EXPECT_EQ(block.getMappedMem("r"), namesake);
    EXPECT_EQ(block.refreshes, 0);
    EXPECT_EQ(block.getMappedReg("r"), reg);
    EXPECT_EQ(block.getMappedReg("s"), nullptr);
    // Looking up a register asks for fresh values, even for a name that is not found; looking up a
    // memory does not.
    EXPECT_EQ(block.refreshes, 2);
}

TEST_F(MappedMemoryTest, SingleAccessesSplitAnEntryInto32BitWords) {
    // The entries cover 0x100 to 0x105, so 0xFF and 0x106 miss. 0x103 is the low word of entry 1,
    // and 0x105 its top word, which keeps four bits, 0xA.
    for (const uint32_t address : {0xFF, 0x103, 0x105, 0x106}) block.setMappedElement(address, 0xDDCCBBAA, 0xF);
    // Mask 0x6 enables the two middle bytes, giving 0x00CCBB00.
    block.setMappedElement(0x104, 0xDDCCBBAA, 0x6);

    EXPECT_EQ(memory->getData(0), Data(68));
    EXPECT_EQ(memory->getData(1), Data(4, 0xA).cat(Data(64, 0x00CCBB00DDCCBBAA)));
    EXPECT_EQ(block.hostWrites, 3);
    EXPECT_EQ(block.getMappedElement(0x104), 0x00CCBB00U);
    EXPECT_EQ(block.getMappedElement(0x105), 0xAU);
    EXPECT_EQ(block.getMappedElement(0x106), 0U);
    // A block is asked to bring its registers up to date before every single read, even when it has none.
    EXPECT_EQ(block.refreshes, 3);
    ProbeBlock bare;
    EXPECT_EQ(bare.getMappedElement(0x100), 0U);
    EXPECT_EQ(bare.refreshes, 1);
}

TEST_F(MappedMemoryTest, BatchesSplitAnEntryInto36BitWords) {
    // Starting at 0x101, the first word is the upper part of entry 0 and holds 32 bits. The next
    // two fill entry 1: 0x987654321 below and 5 above, together 0x5987654321. The last lies past
    // the end.
    const mapped_memories_data_s written[] = {{~uint64_t{0}}, {0xFF987654321}, {0xF00000005}, {7}};
    block.mecWriteMappedMemories(0x101, written, 4);
    EXPECT_EQ(memory->getData(0), Data(32, 0xFFFFFFFF).cat(Data(36)));
    EXPECT_EQ(memory->getData(1), Data(68, 0x5987654321));

    std::vector<mapped_memories_data_s> read(4);
    // No element answers for the fourth address, so the value placed here has to come back
    // unchanged.
    read[3].data = 1UL << 40;
    block.mecReadMappedMemories(0x101, read.data(), 4);
    const auto word = [](uint64_t data) { return Field(&mapped_memories_data_s::data, data); };
    EXPECT_THAT(read, ElementsAre(word(0xFFFFFFFF), word(0x987654321), word(5), word(1UL << 40)));
}

TEST_F(MappedMemoryTest, RefusesABadIndexWidthOrName) {
    EXPECT_FAILS(memory->getData(2), "Tried to access out-range mapped memory element 2");
    EXPECT_FAILS(memory->setData(3, Data(1)), "Tried to access out-range mapped memory element 3");
    EXPECT_FAILS(memory->setData(1, Data(1)), "Tried to set a mapped memory entry with a differently sized value.");
    EXPECT_FAILS(block.registerMappedMemory("m", 1, 1), "attempt to register mapped memory m which already exists");
}

TEST_F(MappedMemoryTest, ObserversAndElementsMayGoInEitherOrder) {
    ProbeBlock second;
    second.registerMappedMemory("shared", memory);
    // This block is gone at the end of the statement while the memory lives on, so later writes
    // must not try to notify it.
    ProbeBlock().registerMappedMemory("gone first", memory);
    MappedRegister shortLived(Data(1));
    std::make_unique<ProbeBlock>()->AttachMappedElement(&shortLived);
    // Here the element goes first, and `second` must not touch it when it is destroyed itself.
    second.AttachMappedElement(std::make_unique<MappedRegister>(Data(1)).get());

    block.setMappedElement(0x100, 1, 0xF);
    second.DetachMappedElement(memory.get());
    block.setMappedElement(0x100, 1, 0xF);
    EXPECT_EQ(block.hostWrites, 2);
    // `second` heard the first write and was detached before the other.
    EXPECT_EQ(second.hostWrites, 1);
}

TEST(MappedElementsTest, AnElementWithoutAnAddressIsOutOfTheHostsReachAndLeavesTheOthersReachable) {
    ProbeBlock block("A");
    block.registerMappedRegister("placed", Data(16, 0x1234))->assignAddress(8);
    const MappedRegisterPtr unplaced = block.registerMappedRegister("unplaced", Data(8, 0x56));
    block.registerMappedMemory("m", 8, 1)->setData(0, Data(8, 0x78));
    // Address 8 shows both bytes of the placed register and 9 just its upper one. The two unplaced
    // elements must neither answer nor raise an error, at address 0 or anywhere else.
    for (const uint32_t address : {0U, 8U, 9U, 5000U, 0xFFFFFFFFU}) {
        EXPECT_EQ(block.getMappedElement(address), address == 8 ? 0x1234U : address == 9 ? 0x12U : 0U) << address;
    }
    mapped_registers_data_s bytes[2] = {};
    block.mecReadMappedRegisters(8, bytes, 2);
    EXPECT_EQ(bytes[1].data, 0x12);
    mapped_memories_data_s word{};
    block.mecReadMappedMemories(0, &word, 1);
    EXPECT_EQ(word.data, 0U);

    block.setMappedElement(8, 0xABCD, 0xF);
    block.mecWriteMappedMemories(0, &word, 1);
    EXPECT_EQ(block.getMappedReg("placed")->getData().toUInt64(), 0xABCDU);
    EXPECT_EQ(unplaced->getData().toUInt64(), 0x56U);
    EXPECT_EQ(block.getMappedMem("m")->getData(0).toUInt64(), 0x78U);
    EXPECT_EQ(block.hostWrites, 1);

    // Reached directly, an element without an address still refuses.
    EXPECT_FAILS(unplaced->get(9, false), "Attempt to read mapped register with no address (target address 9)");
    EXPECT_FAILS(unplaced->set(9, 0, 0, false), "Attempt to set mapped register with no address (target address 9)");
    EXPECT_FAILS(block.getMappedMem("m")->get(9, false), "attempt to read mapped memory with no address");
    EXPECT_FAILS(block.getMappedMem("m")->set(9, 0, 0, false), "attempt to set mapped memory with no address");
}

/// A memory whose every host access fails.
class RefusingMemory : public AbstractMappedMemory {
public:
    RefusingMemory() : AbstractMappedMemory(8, 1) {}

    uint64_t get(uint32_t, bool) const override { VELSIM_THROW("refused"); }
    void set(uint32_t, uint64_t, unsigned, bool) override { VELSIM_THROW("refused"); }
    const Data& getData(unsigned) const override { VELSIM_THROW("refused"); }
    void setData(unsigned, const Data&) override { VELSIM_THROW("refused"); }
};

TEST(MappedElementsTest, AFailingElementIsNamedWithItsBlock) {
    ProbeBlock block("B");
    block.registerMappedMemory("m", std::make_shared<RefusingMemory>())->assignAddress(0);
    const auto diagnose = [](const std::function<void()>& access) {
        try {
            access();
        } catch (const SimException& failure) {
            // Holds the text thrown by the element and the information that the block attached on
            // the way. If nothing was thrown, the empty string fails the matchers.
            return boost::diagnostic_information(failure);
        }
        return ""s;
    };
    const auto theMemory = HasSubstr("mapped_element_info*] = Error working with mapped memory m on block named B");
    // Address 9 is outside this memory of one entry, yet the access arrives: the element itself
    // checks the upper end of its range.
    EXPECT_THAT(diagnose([&] { block.getMappedElement(9); }), AllOf(HasSubstr("refused"), theMemory));
    EXPECT_THAT(diagnose([&] { block.setMappedElement(9, 0, 0); }), AllOf(HasSubstr("refused"), theMemory));

    // A register fails a write through the block that hears of it.
    struct RefusingObserver : ProbeBlock {
        RefusingObserver() : ProbeBlock("A") {}
        void mappedElementChanged(const MappedElement&) override { VELSIM_THROW("refused"); }
    } observer;
    observer.registerMappedRegister("r", Data(8))->assignAddress(4);
    EXPECT_THAT(diagnose([&] { observer.setMappedElement(4, 0, 1); }),
                AllOf(HasSubstr("refused"),
                      HasSubstr("mapped_element_info*] = Error working with mapped register r on block named A")));
}

TEST(MappedElementsTest, ADumpHoldsRawWordsAndReportsEvenALateFailure) {
    const TempDirectory directory;
    ProbeBlock block;
    block.registerMappedMemory(directory / "m", 16, 2)->setData(1, Data(16, 0x0102));
    // A memory with no entries must not make the dump fail, although its directory does not exist.
    block.registerMappedMemory(directory / "missing/empty", 16, 0);
    block.mecDumpMappedMemories();
    // Each 16-bit entry is stored as a whole chunk of eight bytes, the lowest first, so entry 1
    // begins with 2 and 1.
    EXPECT_EQ(readFile(directory / "m_mram.dat"), "\0\0\0\0\0\0\0\0\2\1\0\0\0\0\0\0"s);

    // Opening /dev/full succeeds and writing to it fails for lack of space. A few buffered bytes
    // fail as late as the flush, so the dump has to check the stream after that too.
    std::filesystem::create_symlink("/dev/full", directory / "full_mram.dat");
    block.registerMappedMemory(directory / "full", 16, 1);
    EXPECT_THAT([&] { block.mecDumpMappedMemories(); },
                testing::ThrowsMessage<std::ios_base::failure>(
                    HasSubstr("Error writing output file " + directory / "full_mram.dat" + ".")));
}

}  // namespace
}  // namespace vadarovozu::test
