/*
 * Checks what the host sees of two register blocks through their mapped elements: CapRegs is
 * addressed by byte offset, ChecksumMem by word index above a base.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "host/RegisterBlocks.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;

/// The host's bytes from 0 to one beyond the capability registers.
std::vector<unsigned> bytesOf(const CapRegs& block) {
    // Offsets 0 and 14 hold none of the values and must read 0.
    std::vector<unsigned> bytes(15);
    for (uint32_t i = 0; i < bytes.size(); ++i) bytes[i] = block.getMappedElement(i) & 0xFF;
    return bytes;
}

TEST(CapRegsTest, LaysItsValuesOutForTheHost) {
    // The arguments fill the bytes from the top down: 0x0D0C0B0A takes 13 to 10, low byte lowest.
    // Byte 4 is shared: 0x40 | 0x01, the high byte of 0x0102, gives 0x41.
    EXPECT_THAT(bytesOf(CapRegs("caps", 0x0D0C0B0A, 9, 8, 7, 6, 5, 0x40, 0x0102, 0x1234)),
                ElementsAre(0, 0x12, 0x34, 0x02, 0x41, 5, 6, 7, 8, 9, 0x0A, 0x0B, 0x0C, 0x0D, 0));
    // Values that are negative or too large must not spill into their neighbours.
    EXPECT_THAT(bytesOf(CapRegs("caps", -2, 0, -1, 0, 0x1FF, 0, 0x300, 0x70000, -2)),
                ElementsAre(0, 0xFF, 0xFE, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0));
}

TEST(CapRegsTest, AWriteToByteFourReachesBothOfItsRegistersAndOutlastsAReset) {
    CapRegs block("caps", 0, 0, 0, 0, 0, 0, 0x40, 0x0102, 0);
    // The mask 0b0001 lets only the low byte 0x88 through, which becomes the high byte of REVISION
    // above 0x02.
    block.setMappedElement(4, 0xFFFFFF88, 0b0001);
    block.reset();
    EXPECT_EQ(block.getMappedReg("REVISION")->getData(), Data(16, 0x8802));
    EXPECT_EQ(block.getMappedReg("APPLICATION_ID")->getData(), Data(8, 0x88));
    EXPECT_FALSE(block.runCycle());
}

TEST(ChecksumMemTest, HoldsAWordPerEightCharactersUpToTheFirstGroupThatIsNoNumber) {
    const struct {
        const char* digest;
        std::vector<uint32_t> words;
    } cases[] = {
        {"", {0, 0, 0}},
        {"0123abcdFFFFFFFF", {0x0123ABCD, 0xFFFFFFFF, 0}},
        {"89abcdef123", {0x89ABCDEF, 0x123, 0}},
        {"12g45678   abc  0000000f", {0x12, 0xABC, 0xF}},
        {"11111111g222222233333333", {0x11111111, 0, 0}},
    };
    // A group is read up to its first character that is no hex digit, so 12g45678 gives 0x12.
    // g2222222 gives no number, so 33333333 is not reached.
    for (const auto& c : cases) {
        const ChecksumMem block("sum", c.digest);
        for (uint32_t i = 0; i < c.words.size(); ++i) {
            EXPECT_EQ(block.getMappedElement(0x3C0000 + i), c.words[i]) << c.digest << ", word " << i;
        }
    }
}

TEST(ChecksumMemTest, TakesNoMoreThan512Words) {
    // 4096 characters fill words 0 to 511, and one more would start word 512.
    EXPECT_EQ(ChecksumMem("sum", std::string(4096, '7')).getMappedElement(0x3C0000 + 511), 0x77777777);
    EXPECT_FAILS(ChecksumMem("sum", std::string(4097, '7')), "Tried to access out-range mapped memory element 512");
}

}  // namespace
}  // namespace vadarovozu::test
