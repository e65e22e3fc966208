#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "memory/MemoryControllerConfig.h"
#include "memory/MemoryControllerPro.h"
#include "memory/MemoryControllerRAM.h"
#include "tests/support/Files.h"

// Controllers and configurations of a test's own, beside the process's default, each with a small image in a
// directory of its own.

namespace vadarovozu::test {

/// A second-generation board: a 384-bit bus, bursts of two bus words, and small FIFOs.
inline MemoryControllerConfigParams smallBoard(uint64_t commandDepth = 4, uint64_t dataDepth = 16) {
    MemoryControllerConfigParams params;
    params.boardType = btVel2;
    params.burstSize = 0;
    params.ramSize = 96 * 64;
    params.cmdFifoDepth = commandDepth;
    params.dataFifoDepth = dataDepth;
    return params;
}

/// A third-generation board with bursts of one 1536-bit bus word.
inline MemoryControllerConfigParams wideBoard(uint32_t chunkWidth, uint32_t checkBits) {
    MemoryControllerConfigParams params;
    params.boardType = btVel3;
    params.burstSize = 1;
    params.ramSize = 192 * 64;
    params.chunkWidth = chunkWidth;
    params.checkBits = checkBits;
    params.cmdFifoDepth = 4;
    params.dataFifoDepth = 16;
    return params;
}

/// A configuration whose image lives in its own directory.
class Board {
public:
    explicit Board(MemoryControllerConfigParams params) {
        params.ramFile = m_directory / "dram";
        m_configuration = std::make_shared<const MemoryControllerConfig>(params);
    }

    const MemoryControllerConfigPtr& configuration() const { return m_configuration; }

private:
    TempDirectory m_directory;
    MemoryControllerConfigPtr m_configuration;
};

/// Bursts in a map, which reads what was never written as 0 and can be told to store every burst wrongly.
class RecordingRAM : public MemoryControllerRAMInterface {
public:
    Data read(uint64_t address, size_t bits) const override {
        reads.push_back(address);
        const auto found = bursts.find(address);
        return found == bursts.end() ? Data(static_cast<unsigned>(bits)) : found->second;
    }

    void write(uint64_t address, size_t, Data data) override {
        writes.push_back(address);
        if (corrupting) data.set_bit(0, !data.get_bit(0));
        bursts.insert_or_assign(address, data);
    }

    std::map<uint64_t, Data> bursts;
    mutable std::vector<uint64_t> reads;
    std::vector<uint64_t> writes;
    bool corrupting = false;
};

}  // namespace vadarovozu::test
