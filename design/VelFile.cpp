/*
 * Assembles the simulated design in its constructor: the blocks, then the addresses of their
 * mapped registers, then the parameters that describe the design. The blocks come first, so the
 * kernel's constructor has set up its registers by the time the map names them. The simulation
 * name is ignored, so it has no effect on what is built.
 */
#include "design/VelFile.h"

#include <cstdint>

#include "design/BrightnessKernel.h"
#include "host/RegisterBlocks.h"

namespace tarquelsim {

using namespace vadarovozu;

namespace {

constexpr int kApplicationId = 0;
constexpr int kRevision = 0;
constexpr int kChainLength = 33;

/// The build makes it from the design's sources.
constexpr const char* kDigest = VELSIM_DESIGN_DIGEST;

/// The host finds each register 64 bytes above its address here.
constexpr struct {
    // Counted in bytes: a 48-bit register takes six, so the limit fills 0 to 5 and the count 6 to
    // 11. The host finds the count at 70.
    uint32_t address;
    const char* name;
} kRegisterMap[] = {
    {0, "BrightnessKernel.run_cycle_count"},
    {6, "BrightnessKernel.current_run_cycle_count"},
    {12, "BrightnessKernel.dbg_ctld_almost_empty"},
    {13, "BrightnessKernel.dbg_ctld_done"},
    {14, "BrightnessKernel.dbg_ctld_empty"},
    {15, "BrightnessKernel.dbg_ctld_read"},
    {16, "BrightnessKernel.dbg_ctld_read_pipe_dbg"},
    {17, "BrightnessKernel.dbg_ctld_request"},
    {18, "BrightnessKernel.dbg_done_out"},
    {19, "BrightnessKernel.dbg_fill_level"},
    {20, "BrightnessKernel.dbg_flush_level"},
    {21, "BrightnessKernel.dbg_flush_start"},
    {22, "BrightnessKernel.dbg_flush_start_level"},
    {23, "BrightnessKernel.dbg_flushing"},
    {24, "BrightnessKernel.dbg_full_level"},
    {25, "BrightnessKernel.dbg_out_stall"},
    {26, "BrightnessKernel.dbg_out_valid"},
    {27, "BrightnessKernel.dbg_stall_vector"},
    {28, "ifpga.ifpga_ctrl"},
    {29, "SignalForwardingAdapter.SFA_FORWARD_EN"},
};

}  // namespace

VelFile::VelFile(const std::string& /*simulationName*/) {
    addBlocks();
    placeRegisters();
    setParams();
}

void VelFile::addBlocks() {
    auto& kernel = add<BrightnessKernel>("BrightnessKernel");
    // Casting the index relies on the enumerators having the values from 0 up to
    // kDebugRegisterCount - 1.
    for (size_t index = 0; index < kDebugRegisterCount; ++index) {
        kernel.addDebugRegister(static_cast<EnumDebugRegisters>(index), /*width=*/1, /*initial=*/0);
    }
    add<CapRegs>("CapabilityReg", /*checksum=*/0, /*numInputStreams=*/0, /*numOutputStreams=*/0, /*clkMult=*/0,
                 /*clkDiv=*/0, /*flags=*/0, kApplicationId, kRevision, kChainLength);
    add<IFPGARegs>();
    addAs<SFARegs>("sfa");
    add<ChecksumMem>("ChecksumMemory", kDigest);
}

void VelFile::placeRegisters() {
    // Each name is a block's name, a dot and the register's name within that block, so renaming
    // either one needs the same change in the map.
    for (const auto& [address, name] : kRegisterMap) getManagerDesign()->assignMappedRegisterAddress(address, name);
}

void VelFile::setParams() {
    // These three constants also went to the capability registers in addBlocks, so a change to one
    // reaches both places.
    setParam("APP_ID", kApplicationId);
    setParam("REV_ID", kRevision);
    setParam("CHAIN_LENGTH", kChainLength);
    setParam("IS_SIMULATION", 1);
    setParam("MEC_SUPPORTED", 1);
    setParam("PCIE_SLAVE_STREAMING", 0);
    setParam("PCIE_ALIGNMENT", 16);
    setParam("NUM_IFPGA_LINKS", 0);

    setStringParam("VEL3REV", "VEL3REVA");
    setStringParam("VEL3RAM", "DDR3_24GB");
    setStringParam("VEL3FPGA", "SXT475_2ES");
}

}  // namespace tarquelsim
