#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/PushSync.h"
#include "memory/MemoryControllerConfig.h"

namespace vadarovozu {

enum OperationMode { LINEAR1D = 0, STRIDED2D = 1, BLOCK3D = 2 };

/// Feeds memory commands to the controller without a kernel, walking a pattern that the host sets in registers.
///
/// The registers are latched at each reset; the walk then sends one command a cycle until it has covered its pattern
/// once, and waits while any enabled output is stalled. Every enabled output gets the same command in the same cycle,
/// its own offset added to the address; each selects the first stream of the group it is connected to. The last
/// command of the pattern carries the tag.
///
/// - `LINEAR1D`: `_BlockSize_X` bursts from `_Start_X_Addr`, in commands of `_CmdSize` bursts. Reaching `_Wrap_X`, the
///   walk goes on at address 0; a wrap address of 0, or one the walk never reaches, means no wrap.
/// - `BLOCK3D`: `_BlockSize_Z` planes of `_BlockSize_Y` rows, each row a linear walk of `_BlockSize_X` bursts, with
///   rows `_Stride_Y` and planes `_Stride_Z` apart. Rows and planes count from the start addresses over the strides,
///   and come round again as far as `_Wrap_Y` and `_Wrap_Z` allow.
/// - `STRIDED2D`: `_Slow_Top` rows of `_Fast_Top_CMDs` commands, `_CMD_Mul_FastStride` apart within a row and
///   `_Slow_Stride_Modified` further at the end of one; the last command of a row has `_Fast_LastCMD_Size` bursts.
///
/// A command never has 0 bursts, which the controller would take for a flag command.
class AddressGeneratorSync : public PushSourceSync {
public:
    /// At most 15 outputs, and exactly one in `STRIDED2D`; other counts are mistakes of the design, and abort.
    AddressGeneratorSync(const std::string& name, int numStreams, MemoryControllerConfigPtr config, OperationMode mode);
    ~AddressGeneratorSync() override;

    /// Latches the registers and starts the walk again. Throws for settings that the pattern cannot have, after
    /// printing why for those of `BLOCK3D`.
    void reset() override;
    bool runCycle() override;

    /// The width of one of the mode's registers. Throws for a register that the mode does not have.
    unsigned getRegisterSize(const std::string& name) const;

    bool isStalled() const;
    /// Sends the command on every enabled output, each with its offset added to the address.
    void writeOutputCommand(uint64_t bursts, int tag, uint64_t address, int increment);

private:
    /// Every register that some mode has.
    enum Register {
        kAddrEn,
        kCmdSize,
        kBlockSizeX,
        kBlockSizeY,
        kBlockSizeZ,
        kWrapX,
        kWrapY,
        kWrapZ,
        kStartX,
        kStartY,
        kStartZ,
        kStrideY,
        kStrideZ,
        kStartAddr,
        kSlowTop,
        kSlowStrideModified,
        kSlowTopWrap,
        kSlowOffsetPlusStartAddr,
        kFastStride,
        kFastStrideMul,
        kCmdMulFastStride,
        kFastTopCmds,
        kFastLastCmdSize,
        kRegisterCount
    };

    /// The command that continues a linear run at `x`.
    struct Step {
        uint64_t address;  ///< Where the command starts: `x`, or 0 when `x` is the wrap address.
        uint64_t bursts;
        uint64_t next;
    };

    void addRegister(Register slot, const std::string& name, unsigned width);
    uint64_t value(Register slot) const;
    /// Read as a two's complement number of the register's width.
    int64_t signedValue(Register slot) const;

    void checkLinear() const;
    void checkBlock() const;
    void checkStrided() const;
    [[noreturn, gnu::cold]] void refuse(const std::string& reason) const;

    Step linearStep(uint64_t x) const;
    /// The address cut to the command's address field, with a warning that names the walk ("1D" or "3D") if it did
    /// not fit.
    uint64_t withinAddressLimit(uint64_t address, const char* walk) const;
    void runLinear();
    void runBlock();
    void runStrided();

    const int m_numStreams;
    const MemoryControllerConfigPtr m_config;
    const OperationMode m_mode;
    const uint64_t m_addressMask;
    const uint64_t m_incrementMask;

    // Latched at reset.
    uint64_t m_enableMask = 0;
    uint64_t m_cmdSize = 0;
    uint64_t m_blockSizeX = 0;
    uint64_t m_blockSizeY = 0;
    uint64_t m_blockSizeZ = 0;
    int64_t m_strideY = 0;
    int64_t m_strideZ = 0;
    uint64_t m_startX = 0;
    uint64_t m_firstRow = 0;
    uint64_t m_firstPlane = 0;
    int64_t m_wrapX = 0;
    uint64_t m_rowModulus = 0;
    uint64_t m_planeModulus = 0;
    std::array<uint64_t, kRegisterCount> m_strided{};  ///< The registers of `STRIDED2D`, by slot.
    std::vector<uint64_t> m_offsets;

    // Where the walk is.
    uint64_t m_curX = 0;
    uint64_t m_rowPos = 0;
    uint64_t m_planePos = 0;
    uint64_t m_remaining = 0;
    uint64_t m_row = 0;
    uint64_t m_plane = 0;
    // Kept to the address width and to 16 bits, as the walk of `STRIDED2D` counts.
    uint64_t m_addr2D = 0;
    uint64_t m_slowCount = 0;
    uint64_t m_fastCount = 0;

    std::array<MappedRegisterPtr, kRegisterCount> m_registers;
    std::vector<MappedRegisterPtr> m_offsetRegs;
    std::vector<t_port_number> m_outputPorts;
    bool m_done = false;
    Data m_command;  // Kept between commands, so that a walk allocates nothing.
};

}  // namespace vadarovozu
