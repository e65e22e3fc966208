#include "memory/AddressGeneratorSync.h"

#include <algorithm>

#include "core/Assertion.h"
#include "core/Message.h"
#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

constexpr unsigned kBlockWidthX = 10;
constexpr unsigned kBlockWidthY = 10;
constexpr unsigned kBlockWidthZ = 12;
constexpr unsigned kStrideWidthY = 11;
constexpr unsigned kStrideWidthZ = 21;
constexpr unsigned kCountWidth = 16;
constexpr uint64_t kAddressLimit = lowBits(MemoryControllerCommand::kAddress.width);
constexpr uint64_t kFastStrideAmount = lowBits(MemoryControllerCommand::kIncrementAmount.width);
constexpr uint64_t kFastStrideInBlocks = uint64_t{1} << MemoryControllerCommand::kIncrementAmount.width;
// Every output's command selects the first stream of the group it reaches.
constexpr uint64_t kFirstStream = 1;

int64_t signExtend(uint64_t value, unsigned width) {
    if (width == 0 || width >= 64) return static_cast<int64_t>(value);
    const uint64_t sign = uint64_t{1} << (width - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
}

/// The walks count in 64-bit wrap-around arithmetic, signed values included.
constexpr uint64_t wrapping(int64_t value) {
    return static_cast<uint64_t>(value);
}

}  // namespace

AddressGeneratorSync::AddressGeneratorSync(const std::string& name, int numStreams, MemoryControllerConfigPtr config,
                                           OperationMode mode)
    : ManagerBlockSync(name),
      m_numStreams(numStreams),
      m_config(std::move(config)),
      m_mode(mode),
      m_addressMask(lowBits(m_config->getCommand()->getAddressWidth())),
      m_incrementMask(lowBits(m_config->getCommand()->getIncWidth())),
      m_command(MemoryControllerCommand::getCommandWidth()) {
    const int num_of_streams = numStreams;
    VELSIM_ASSERT(num_of_streams > 0);
    VELSIM_ASSERT(mode != STRIDED2D || num_of_streams == 1);
    // The select field has room for no more.
    VELSIM_ASSERT(num_of_streams <= static_cast<int>(MemoryControllerCommand::kMaxStreams));

    const MemoryControllerCommand& layout = *m_config->getCommand();
    const unsigned S = layout.getSizeWidth();
    const unsigned A = layout.getAddressWidth();
    const unsigned I = layout.getIncWidth();
    addRegister(kAddrEn, "_Addr_En", static_cast<unsigned>(m_numStreams));
    switch (m_mode) {
        case LINEAR1D:
            addRegister(kCmdSize, "_CmdSize", S);
            addRegister(kBlockSizeX, "_BlockSize_X", A + 1);
            addRegister(kWrapX, "_Wrap_X", A);
            addRegister(kStartX, "_Start_X_Addr", A);
            break;
        case BLOCK3D:
            addRegister(kCmdSize, "_CmdSize", S);
            addRegister(kBlockSizeX, "_BlockSize_X", kBlockWidthX);
            addRegister(kBlockSizeY, "_BlockSize_Y", kBlockWidthY);
            addRegister(kBlockSizeZ, "_BlockSize_Z", kBlockWidthZ);
            addRegister(kWrapX, "_Wrap_X", kBlockWidthX);
            addRegister(kWrapY, "_Wrap_Y", kBlockWidthY);
            addRegister(kWrapZ, "_Wrap_Z", kBlockWidthZ);
            addRegister(kStartX, "_Start_X_Addr", kBlockWidthX);
            addRegister(kStartY, "_Start_Y_Addr", A);
            addRegister(kStartZ, "_Start_Z_Addr", A);
            addRegister(kStrideY, "_Stride_Y", kStrideWidthY);
            addRegister(kStrideZ, "_Stride_Z", kStrideWidthZ);
            break;
        case STRIDED2D:
            addRegister(kCmdSize, "_Command_Size", S);
            addRegister(kStartAddr, "_Start_Addr", A);
            addRegister(kSlowTop, "_Slow_Top", kCountWidth);
            addRegister(kSlowStrideModified, "_Slow_Stride_Modified", A);
            addRegister(kSlowTopWrap, "_Slow_Top_Wrap", kCountWidth);
            addRegister(kSlowOffsetPlusStartAddr, "_Slow_Offset_plus_Start_Addr", A);
            addRegister(kFastStride, "_Fast_Stride", I);
            addRegister(kFastStrideMul, "_Fast_Stride_MUL", 1);
            addRegister(kCmdMulFastStride, "_CMD_Mul_FastStride", A);
            addRegister(kFastTopCmds, "_Fast_Top_CMDs", kCountWidth);
            addRegister(kFastLastCmdSize, "_Fast_LastCMD_Size", S);
            break;
        default: VELSIM_THROW("Unknown operation mode. \n");
    }
    for (int i = 0; i < m_numStreams; ++i) {
        m_offsetRegs.push_back(registerMappedRegister(formatMessage("_Offset_%1%", i), Data(A, 0)));
    }
    for (int i = 0; i < m_numStreams; ++i)
        m_outputPorts.push_back(registerPushOutput(formatMessage("%1%_%2%", name, i)));
    m_offsets.assign(m_numStreams, 0);
}

AddressGeneratorSync::~AddressGeneratorSync() = default;

void AddressGeneratorSync::addRegister(Register slot, const std::string& name, unsigned width) {
    m_registers[slot] = registerMappedRegister(name, Data(width, 0));
}

uint64_t AddressGeneratorSync::value(Register slot) const {
    const MappedRegisterPtr& reg = m_registers[slot];
    return reg ? reg->getData().toUInt64() : 0;
}

int64_t AddressGeneratorSync::signedValue(Register slot) const {
    const MappedRegisterPtr& reg = m_registers[slot];
    return reg ? signExtend(reg->getData().toUInt64(), reg->getData().size()) : 0;
}

unsigned AddressGeneratorSync::getRegisterSize(const std::string& name) const {
    const MappedRegisterPtr reg = getMappedReg(name);
    if (!reg) VELSIM_THROW("Register not available in current mode.\n");
    return reg->getData().size();
}

void AddressGeneratorSync::reset() {
    m_enableMask = value(kAddrEn);
    m_cmdSize = value(kCmdSize);
    m_blockSizeX = value(kBlockSizeX);
    m_blockSizeY = value(kBlockSizeY);
    m_blockSizeZ = value(kBlockSizeZ);
    m_row = m_blockSizeY;
    m_plane = m_blockSizeZ;
    m_remaining = 0;
    m_done = false;
    m_addr2D = 0;
    m_slowCount = m_fastCount = 0;
    if (m_cmdSize == 0 || m_enableMask == 0) return;

    m_strideY = signedValue(kStrideY);
    m_strideZ = signedValue(kStrideZ);
    m_startX = value(kStartX);
    if (m_mode == BLOCK3D) {
        m_firstRow = m_strideY != 0 ? wrapping(signedValue(kStartY)) / wrapping(m_strideY) : 0;
        m_firstPlane = m_strideZ != 0 ? wrapping(signedValue(kStartZ)) / wrapping(m_strideZ) : 0;
    }

    m_wrapX = signedValue(kWrapX);
    if (m_mode == BLOCK3D) {
        m_rowModulus = m_firstRow + m_blockSizeY - wrapping(signedValue(kWrapY));
        m_planeModulus = m_firstPlane + m_blockSizeZ - wrapping(signedValue(kWrapZ));
    }

    for (int i = 0; i < m_numStreams; ++i) m_offsets[i] = m_offsetRegs[i]->getData().toUInt64();
    for (const Register slot : {kStartAddr, kSlowTop, kSlowStrideModified, kSlowTopWrap, kSlowOffsetPlusStartAddr,
                                kFastStride, kFastStrideMul, kCmdMulFastStride, kFastTopCmds, kFastLastCmdSize}) {
        m_strided[slot] = value(slot);
    }

    // Settings that fail a check leave the walk idle until the next reset.
    m_done = true;
    switch (m_mode) {
        case STRIDED2D: checkStrided(); break;
        case BLOCK3D: checkBlock(); break;
        case LINEAR1D: checkLinear(); break;
        default: VELSIM_THROW("Unknown simulation mode! \n");
    }
    m_done = false;
    printNotice("Address Generator %1% reset. CmdSize: %2% Enabled: %3%\n", getName(), m_cmdSize, m_enableMask);
}

void AddressGeneratorSync::checkLinear() const {
    if (m_blockSizeX < m_cmdSize) VELSIM_THROW("CmdSize must not be greater than BlockSize_X \n");
}

void AddressGeneratorSync::checkBlock() const {
    checkLinear();
    const struct {
        uint64_t stride;
        Register start;
        const char* axis;
    } axes[] = {{wrapping(m_strideY), kStartY, "Y"}, {wrapping(m_strideZ), kStartZ, "Z"}};
    for (const auto& axis : axes) {
        if (axis.stride == 0) {
            printNotice("%1% ADDRESS GENERATOR SETUP ERROR:  STRIDE %2% == 0\n", getName(), axis.axis);
        } else if (wrapping(signedValue(axis.start)) % axis.stride != 0) {
            refuse(formatMessage("Start_%1%_Addr must be a int multiple of Stride_%1%", axis.axis));
        }
    }
    // Rows and planes are counted modulo these, as soon as there is a row to walk.
    if (m_blockSizeY != 0 && m_blockSizeZ != 0) {
        if (m_rowModulus == 0) refuse("Wrap_Y must not equal Start_Y_Addr / Stride_Y + BlockSize_Y");
        if (m_planeModulus == 0) refuse("Wrap_Z must not equal Start_Z_Addr / Stride_Z + BlockSize_Z");
    }
}

void AddressGeneratorSync::checkStrided() const {
    // A last command of no bursts would reach the controller as a flag command.
    if (m_strided[kSlowTop] != 0 && m_strided[kFastTopCmds] != 0 && m_strided[kFastLastCmdSize] == 0) {
        VELSIM_THROW("Fast_LastCMD_Size must not be 0 \n");
    }
}

void AddressGeneratorSync::refuse(const std::string& reason) const {
    printNotice("%1% ERROR: %2%\n", getName(), reason);
    VELSIM_THROW("%1% \n", reason);
}

bool AddressGeneratorSync::isStalled() const {
    for (int i = 0; i < m_numStreams; ++i) {
        if ((m_enableMask >> i & 1) != 0 && isPushOutputStalled(m_outputPorts[i])) return true;
    }
    return false;
}

void AddressGeneratorSync::writeOutputCommand(uint64_t bursts, int tag, uint64_t address, int increment) {
    for (int i = 0; i < m_numStreams; ++i) {
        if ((m_enableMask >> i & 1) == 0) continue;
        m_command = MemoryControllerCommand::encode(
            tag != 0, kFirstStream, static_cast<uint64_t>(increment) & m_incrementMask, bursts, m_offsets[i] + address);
        pushOutput(m_outputPorts[i], m_command);
    }
}

bool AddressGeneratorSync::runCycle() {
    if (m_enableMask == 0 || m_done || isStalled() || m_cmdSize == 0) return false;
    switch (m_mode) {
        case LINEAR1D: runLinear(); break;
        case BLOCK3D: runBlock(); break;
        case STRIDED2D: runStrided(); break;
    }
    return true;
}

AddressGeneratorSync::Step AddressGeneratorSync::linearStep(uint64_t x) const {
    // A wrap address of 0 would otherwise hold the walk at 0 with empty commands.
    const uint64_t wrap = wrapping(m_wrapX);
    const bool wraps = wrap != 0;
    if (wraps && x == wrap) x = 0;
    const uint64_t gap = wrap - x;
    if (wraps && m_cmdSize > gap && gap < m_remaining) return {.address = x, .bursts = gap, .next = 0};
    const uint64_t bursts = std::min(m_cmdSize, m_remaining);
    return {.address = x, .bursts = bursts, .next = x + bursts};
}

uint64_t AddressGeneratorSync::withinAddressLimit(uint64_t address, const char* walk) const {
    if (address <= kAddressLimit) return address;
    const uint64_t reduced = address & kAddressLimit;
    printNotice("Warning: Address generated by %1% %2% needs more than %3% bits: %4%. New address: %5%\n", walk,
                getName(), MemoryControllerCommand::kAddress.width, address, reduced);
    return reduced;
}

void AddressGeneratorSync::runLinear() {
    if (m_remaining == 0) {
        m_curX = m_startX;
        m_remaining = m_blockSizeX;
        if (m_remaining == 0) {
            m_done = true;
            return;
        }
    }
    Step step = linearStep(m_curX);
    step.next = withinAddressLimit(step.next, "1D");
    m_remaining -= step.bursts;
    writeOutputCommand(step.bursts, m_remaining == 0 ? 1 : 0, step.address, 1);
    m_curX = step.next;
    m_done = m_remaining == 0;
}

void AddressGeneratorSync::runBlock() {
    const auto endTest = [this] { m_done = m_remaining == 0 && m_row >= m_blockSizeY && m_plane >= m_blockSizeZ; };
    if (m_plane >= m_blockSizeZ) {
        m_plane = 0;
        if (m_blockSizeZ == 0) return endTest();
    }
    if (m_row >= m_blockSizeY) {
        m_row = 0;
        if (m_blockSizeY == 0) {
            if (m_remaining != 0) {
                m_done = false;
                return;
            }
            ++m_plane;
            return endTest();
        }
    }
    bool rowEnds = false;
    if (m_remaining == 0) {
        m_remaining = m_blockSizeX;
        m_curX = m_startX;
        rowEnds = m_remaining == 0;
    }
    if (!rowEnds) {
        m_rowPos = (m_row + m_firstRow) % m_rowModulus;
        m_planePos = (m_plane + m_firstPlane) % m_planeModulus;
        const Step step = linearStep(m_curX);
        const uint64_t address =
            withinAddressLimit(step.address + m_planePos * wrapping(m_strideZ) + m_rowPos * wrapping(m_strideY), "3D");
        m_remaining -= step.bursts;
        const bool last = m_remaining == 0 && m_row == m_blockSizeY - 1 && m_plane == m_blockSizeZ - 1;
        writeOutputCommand(step.bursts, last ? 1 : 0, address, 1);
        m_curX = step.next;
        if (m_remaining != 0) {
            m_done = false;
            return;
        }
    }
    ++m_row;
    if (m_row < m_blockSizeY) {
        m_done = false;
        return;
    }
    ++m_plane;
    endTest();
}

void AddressGeneratorSync::runStrided() {
    const uint64_t countMask = lowBits(kCountWidth);
    if (m_slowCount == 0) {
        if (m_fastCount == 0) m_addr2D = m_strided[kSlowOffsetPlusStartAddr] & m_addressMask;
        m_slowCount = m_strided[kSlowTop];
        // No rows: nothing to send.
        if (m_slowCount == 0) {
            m_done = true;
            return;
        }
    }
    if (m_fastCount == 0) {
        m_fastCount = m_strided[kFastTopCmds];
        if (m_fastCount == 0) {
            m_done = true;
            return;
        }
    }

    const bool lastOfRow = m_fastCount == 1;
    const uint64_t bursts = lastOfRow ? m_strided[kFastLastCmdSize] : m_cmdSize;
    const int tag = lastOfRow && m_slowCount == 1 ? 1 : 0;
    const uint64_t increment =
        (m_strided[kFastStrideMul] != 0 ? kFastStrideInBlocks : 0) + (m_strided[kFastStride] & kFastStrideAmount);
    writeOutputCommand(bursts, tag, m_addr2D, static_cast<int>(increment));
    if (!lastOfRow) m_addr2D = (m_addr2D + m_strided[kCmdMulFastStride]) & m_addressMask;
    m_fastCount = (m_fastCount - 1) & countMask;

    if (m_fastCount == 0) {
        m_addr2D = (m_addr2D + m_strided[kSlowStrideModified]) & m_addressMask;
        if (m_slowCount == m_strided[kSlowTopWrap]) m_addr2D = m_strided[kStartAddr] & m_addressMask;
        m_slowCount = (m_slowCount - 1) & countMask;
    }
    m_done = m_slowCount == 0 && m_fastCount == 0;
}

}  // namespace vadarovozu
