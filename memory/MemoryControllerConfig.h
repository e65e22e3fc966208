#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "memory/MemoryControllerCommand.h"

namespace vadarovozu {

/// The generations of the card.
enum EnumBoardType : int32_t { btVel2 = 0, btVel3 = 1, btVel4 = 2 };

/// How many check bits guard each chunk of a memory word.
enum EnumMemCheckLevel : uint32_t { mclNone = 0, mclParity = 1, mclECC = 8 };

/// What a design asks of the on-board memory. Empty size and file mean: from the environment, else the defaults.
struct MemoryControllerConfigParams {
    EnumBoardType boardType = btVel2;
    int32_t burstSize = 0;  ///< 0: 768-bit bursts, 1: 1536-bit, 2: 3072-bit.
    uint64_t ramSize = 0;   ///< In bytes.
    std::string ramFile;
    int32_t mode = 0;  ///< Only checked: mode 1 does not exist.
    uint32_t chunkWidth = 0;
    uint32_t checkBits = mclNone;
    bool vel2CompatMode = false;
    bool wideBus = false;
    uint64_t cmdFifoDepth = 0;
    uint64_t dataFifoDepth = 0;
};

class MemoryControllerConfig;
using MemoryControllerConfigPtr = std::shared_ptr<const MemoryControllerConfig>;

/// The on-board memory of one board: its bus, bursts, FIFO depths, size and backing file, and the layout of its
/// command words. It does not change once made.
///
/// Designs obtain it from the factories, which all hand out one configuration per process: the first call makes it,
/// reading VELRAMSIZE and VELRAMFILE and printing what it chose, and every later call must ask for the same. The
/// factories may be called from several threads at once.
class MemoryControllerConfig {
public:
    // The factories. Each throws, and changes nothing, for arguments it does not know or that differ from the
    // configuration of the process. `chunkWidth` and `eccLevel` (0 none, 1 parity, 2 ECC) are for the proxies.

    static MemoryControllerConfigPtr getVel2Config(int, uint32_t chunkWidth, uint32_t eccLevel, uint32_t compat);
    /// `burst` is 4 or 8 bus words of the second generation.
    static MemoryControllerConfigPtr getVel3Config(int burst, uint32_t chunkWidth, uint32_t eccLevel, uint32_t compat,
                                                   uint32_t cmdFifoDepth);
    static MemoryControllerConfigPtr getVel4Config(int burst, uint32_t chunkWidth, uint32_t eccLevel, uint32_t compat,
                                                   uint32_t wide, uint32_t cmdFifoDepth);

    /// The board's own limits, whatever a configuration uses.
    static uint32_t getMaxMemoryBurstWordSize(EnumBoardType board);
    static uint32_t getMaxMemoryBusBitWidth(EnumBoardType board);

    /// floor(log2(value)), and 0 for 0.
    static uint32_t getNumberOfBitsToEncodeValue(uint32_t value);

    /// Makes a new empty file in /tmp and returns its name. The file stays until someone removes it.
    static std::string createTempFile();

    /// Settles the size and the file and prints what it chose. Throws for a request it cannot serve.
    explicit MemoryControllerConfig(const MemoryControllerConfigParams& request);

    /// Whether the configuration serves the request. Size and file match when the request leaves them empty.
    bool equals(const MemoryControllerConfigParams& request) const;

    EnumBoardType getBoardType() const { return m_boardType; }
    /// The bus width, which every stream's data FIFO has too.
    uint64_t getStreamFIFOBitWidth() const { return m_busWidth; }
    /// Bus words per burst.
    uint64_t getBurstWordSize() const { return m_burstWordSize; }
    uint64_t getBurstBitWidth() const { return m_busWidth * m_burstWordSize; }
    uint64_t getDataFIFODepth() const { return m_dataFifoDepth; }
    uint64_t getCommandFIFODepth() const { return m_cmdFifoDepth; }
    uint64_t getCommandFIFOBitWidth() const { return m_cmdWidth; }
    const std::shared_ptr<const MemoryControllerCommand>& getCommand() const { return m_command; }
    const std::string& getRAMFile() const { return m_ramFile; }
    /// Whether the configuration made its file, empty, rather than finding it.
    bool isNewRAMFile() const { return m_newRamFile; }
    /// In bytes.
    uint64_t getRAMSize() const { return m_ramSize; }
    uint32_t getChunkWidth() const { return m_chunkWidth; }
    uint32_t getCheckBits() const { return m_checkBits; }
    bool isVel2CompatMode() const { return m_vel2CompatMode; }
    bool isWideBus() const { return m_wideBus; }
    uint32_t getMaxMemoryBurstWordSize() const { return getMaxMemoryBurstWordSize(m_boardType); }
    uint32_t getMaxMemoryBusBitWidth() const { return getMaxMemoryBusBitWidth(m_boardType); }

private:
    EnumBoardType m_boardType;
    uint64_t m_busWidth = 0;
    uint64_t m_dataFifoDepth;
    uint64_t m_burstWordSize = 1;
    uint64_t m_cmdFifoDepth;
    uint64_t m_cmdWidth = MemoryControllerCommand::getCommandWidth();
    std::shared_ptr<const MemoryControllerCommand> m_command;
    std::string m_ramFile;
    bool m_newRamFile = false;
    uint64_t m_ramSize;
    uint32_t m_chunkWidth;
    uint32_t m_checkBits;
    bool m_vel2CompatMode;
    bool m_wideBus;
};

}  // namespace vadarovozu
