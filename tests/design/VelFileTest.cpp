/*
 * Pins down what a host sees of the complete design: its blocks, register addresses, readable
 * memory words, parameters and the errors for unknown parameters. The fixture builds a new design
 * for each test, so a register written in one test does not affect another.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <gmock/gmock.h>

#include "design/VelFile.h"
#include "kernel/KernelDebugRegisters.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class VelFileTest : public ::testing::Test {
protected:
    tarquelsim::VelFile file{"simulation"};
};

TEST_F(VelFileTest, HasItsFiveBlocksInOrderAndNoStreams) {
    std::vector<std::string> names;
    for (const ManagerBlockSync* block : file.getManagerDesign()->getBlocks()) names.push_back(block->getName());
    EXPECT_THAT(names,
                ElementsAre("BrightnessKernel", "CapabilityReg", "ifpga", "SignalForwardingAdapter", "ChecksumMemory"));
    EXPECT_EQ(file.getBlock("sfa").getName(), "SignalForwardingAdapter");
    EXPECT_THAT(file.getFromHostStreams(), IsEmpty());
    EXPECT_THAT(file.getToHostStreams(), IsEmpty());
}

TEST_F(VelFileTest, PacksItsRegistersFromHostByte64To96WithTheDebugRegistersInAlphabeticalOrder) {
    struct Register {
        const char* block;
        std::string name;
        unsigned width;
    };
    // The addresses below depend on this order, so the names are sorted in a copy and the original
    // list stays as it is.
    std::vector<std::string> debugNames(Dbg_Reg_Names.begin(), Dbg_Reg_Names.end());
    std::sort(debugNames.begin(), debugNames.end());
    std::vector<Register> registers = {{"BrightnessKernel", "run_cycle_count", 48},
                                       {"BrightnessKernel", "current_run_cycle_count", 48}};
    for (const std::string& name : debugNames) registers.push_back({"BrightnessKernel", name, 1});
    registers.push_back({"ifpga", "ifpga_ctrl", 8});
    registers.push_back({"sfa", "SFA_FORWARD_EN", 32});

    // Each register takes its width rounded up to whole bytes, and the next one follows directly:
    // the two 48-bit registers are at 64 and 70, and the first 1-bit register is at 76.
    uint32_t address = 64;
    for (const auto& [block, name, width] : registers) {
        const MappedRegisterPtr found = file.getBlock(block).getMappedReg(name);
        // A null pointer has to end the test here, because the next lines dereference it.
        ASSERT_TRUE(found) << name;
        EXPECT_EQ(found->getData().size(), width) << name;
        // Zero before the write shows that no earlier write in this loop spilled into this
        // register.
        EXPECT_EQ(found->getData().toUInt64(), 0) << name;
        found->set(address, 1, 0b0001, false);
        EXPECT_EQ(found->getData().toUInt64(), 1) << name;
        address += (width + 7) / 8;
    }
}

TEST_F(VelFileTest, ShowsItsChainLengthAndA256BitDigest) {
    const ManagerBlock& capabilities = file.getBlock("CapabilityReg");
    EXPECT_EQ(capabilities.getMappedElement(0), 33 << 16);
    for (const uint32_t address : {4, 8, 12}) EXPECT_EQ(capabilities.getMappedElement(address), 0);

    const ManagerBlock& checksum = file.getBlock("ChecksumMemory");
    // A 256-bit digest fills eight 32-bit words, so offset 7 is its last word and offset 8 lies
    // just past it.
    EXPECT_NE(checksum.getMappedElement(0x3C0007), 0);
    EXPECT_EQ(checksum.getMappedElement(0x3C0008), 0);
}

TEST_F(VelFileTest, KeepsIntegerAndStringParametersApart) {
    EXPECT_EQ(file.getParamValue("CHAIN_LENGTH"), 33);
    EXPECT_EQ(file.getParamValue("PCIE_ALIGNMENT"), 16);
    EXPECT_EQ(file.getStringParamValue("VEL3REV"), "VEL3REVA");
    // A name of one kind is missing for the other getter, and the error text tells which kind was
    // asked for.
    EXPECT_FAILS(file.getParamValue("VEL3REV"), "Param 'VEL3REV' not found in .vel file.");
    EXPECT_FAILS(file.getStringParamValue("APP_ID"), "String param 'APP_ID' not found in .vel file.");
}

TEST_F(VelFileTest, TheErrorTextOfAMissingParameterNamesTheDescription) {
    try {
        file.getParamValue("missing");
        FAIL() << "nothing was thrown";
    } catch (const SimException& failure) {
        // The line number and the signature are literal text here, so a change to either in the
        // reported origin fails this test.
        EXPECT_THAT(boost::diagnostic_information(failure),
                    HasSubstr("VelFile(143): Throw in function int tarquelsim::VelFile::getParamValue(std::string)"));
    }
}

}  // namespace
}  // namespace vadarovozu::test
