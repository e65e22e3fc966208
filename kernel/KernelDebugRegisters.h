#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ManagerBlock.h"

namespace vadarovozu {

enum EnumDebugRegisters : int {
    drStallVector = 0,
    drCtldEmpty = 1,
    drCtldAlmostEmpty = 2,
    drCtldDone = 3,
    drCtldRead = 4,
    drDoneOut = 5,
    drFullLevel = 6,
    drFlushStartLevel = 7,
    drFillLevel = 8,
    drFlushLevel = 9,
    drCtldRequest = 10,
    drCtldReadPipeDbg = 11,
    drFlushStart = 12,
    drFlushing = 13,
    drOutValid = 14,
    drOutStall = 15,
};

constexpr size_t kDebugRegisterCount = 16;

/// The names of the mapped registers, by `EnumDebugRegisters`.
extern const std::array<const char*, kDebugRegisterCount> Dbg_Reg_Names;

/// A kernel's state at the start of a cycle. In the masks, each port has the bit that it was registered with.
struct KernelSnapshot {
    uint64_t inputsEmpty = 0;
    uint64_t inputsDone = 0;
    uint64_t inputsRead = 0;
    uint64_t outputsValid = 0;
    uint64_t outputsStalled = 0;
    int64_t fillLevel = 0;
    int64_t flushLevel = 0;
    int flushStartLevel = 0;
    bool outputsDone = false;
    bool flushing = false;

    /// One line per value, under a heading that names the kernel.
    std::string describe(const std::string& kernel) const;
};

/// The debug registers that a design has chosen to give one kernel. An index outside the enumeration throws.
class KernelDebugRegisters {
public:
    /// Registers it on `kernel`, under its name in `Dbg_Reg_Names`.
    void add(ManagerBlock& kernel, EnumDebugRegisters index, unsigned width, unsigned initial);

    /// Cuts the value to the register's width. Does nothing if the register was not added.
    void set(EnumDebugRegisters index, long value) const;

    /// Writes each value of the snapshot to the register that shows it.
    void show(const KernelSnapshot& snapshot) const;

private:
    std::array<MappedRegisterPtr, kDebugRegisterCount> m_registers;
};

}  // namespace vadarovozu
