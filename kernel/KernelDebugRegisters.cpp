/*
 * Mirrors a kernel's state into the debug registers that a design chose to add, and renders the
 * same state as text. The enumeration value serves as the index both of the name table and of the
 * register pointers, so one bounds check covers both. Values reach the registers by way of a
 * snapshot that the kernel takes, not from the live kernel.
 */
#include "kernel/KernelDebugRegisters.h"

#include "core/Message.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

// A negative index turns into a huge unsigned number in the cast, so the single upper bound
// refuses it as well.
size_t slotOf(EnumDebugRegisters index) {
    const auto slot = static_cast<size_t>(index);
    if (slot >= kDebugRegisterCount) VELSIM_THROW("Unknown debug register. \n");
    return slot;
}

}  // namespace

// The position is the link to `EnumDebugRegisters`: entry 8 must stay the name of `drFillLevel`,
// which is 8. A new register needs its enumerator, its name here and a higher
// `kDebugRegisterCount` together.
constinit const std::array<const char*, kDebugRegisterCount> Dbg_Reg_Names = {
    "dbg_stall_vector", "dbg_ctld_empty",  "dbg_ctld_almost_empty", "dbg_ctld_done",
    "dbg_ctld_read",    "dbg_done_out",    "dbg_full_level",        "dbg_flush_start_level",
    "dbg_fill_level",   "dbg_flush_level", "dbg_ctld_request",      "dbg_ctld_read_pipe_dbg",
    "dbg_flush_start",  "dbg_flushing",    "dbg_out_valid",         "dbg_out_stall",
};

std::string KernelSnapshot::describe(const std::string& kernel) const {
    // The placeholders are filled by position, so a new line needs its argument at the matching
    // place in the list.
    return formatMessage(
        "%1% debug register values: \n"
        " fill  level: %2%\n"
        " flush level: %3%\n"
        " flushing active: %4%\n"
        " flush start level: %5%\n"
        " in empty: %6%\n"
        " in done: %7%\n"
        " in read: %8%\n"
        " out valid: %9%\n"
        " out stall: %10%\n"
        " done out: %11%\n",
        kernel, fillLevel, flushLevel, flushing, flushStartLevel, inputsEmpty, inputsDone, inputsRead, outputsValid,
        outputsStalled, outputsDone);
}

void KernelDebugRegisters::add(ManagerBlock& kernel, EnumDebugRegisters index, unsigned width, unsigned initial) {
    // Checking the index first means that a bad one throws before anything is registered on the
    // kernel.
    const size_t slot = slotOf(index);
    m_registers[slot] = kernel.registerMappedRegister(Dbg_Reg_Names[slot], Data(width, uint64_t{initial}));
}

void KernelDebugRegisters::set(EnumDebugRegisters index, long value) const {
    // A slot that was not added holds a null pointer, which lets `show` write its whole list
    // without knowing the design's choice.
    if (const MappedRegisterPtr& target = m_registers[slotOf(index)]) {
        // Negative levels go in as two's complement: -3 in an 8-bit register reads as 253.
        target->setData(Data(target->getData().size(), static_cast<uint64_t>(value)));
    }
}

// Both the empty and the almost-empty register receive `inputsEmpty`. Registers not listed here,
// such as `drCtldRead` and `drFullLevel`, keep what was last set in them.
void KernelDebugRegisters::show(const KernelSnapshot& snapshot) const {
    set(drFillLevel, snapshot.fillLevel);
    set(drFlushLevel, snapshot.flushLevel);
    set(drFlushing, snapshot.flushing);
    set(drFlushStartLevel, snapshot.flushStartLevel);
    set(drCtldEmpty, snapshot.inputsEmpty);
    set(drCtldAlmostEmpty, snapshot.inputsEmpty);
    set(drCtldDone, snapshot.inputsDone);
    set(drCtldReadPipeDbg, snapshot.inputsRead);
    set(drOutValid, snapshot.outputsValid);
    set(drOutStall, snapshot.outputsStalled);
    set(drDoneOut, snapshot.outputsDone);
}

}  // namespace vadarovozu
