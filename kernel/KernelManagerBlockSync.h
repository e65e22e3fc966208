#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/Assertion.h"
#include "core/DebugStreams.h"
#include "core/PullSync.h"
#include "core/PushSync.h"
#include "kernel/KernelDebugRegisters.h"
#include "kernel/PortMap.h"
#include "kernel/ReadSchedule.h"
#include "kernel/VarInt.h"

namespace vadarovozu {

/// The base of every kernel: a pipeline with pull inputs and push outputs that moves as a whole, or not at all.
///
/// The kernel *computes* in the cycles in which its clock enable is on: every read that is due can be served, every
/// held output can be pushed, and no flush has run out. Its counters, levels and read schedules count those cycles
/// only.
///
/// A kernel implements the four abstract operations. Like any block with several sides, it also passes its name to the
/// virtual base `ManagerBlockSync`.
class KernelManagerBlockSync : public PullSinkSync, public PushSourceSync, public Debuggable {
public:
    /// The word that an output holds. One marked valid is pushed at the start of the next computing cycle.
    struct OutputValue {
        Data value;
        bool valid = false;
    };

    /// @param fullLevel      where the fill level stops rising; a flush has run out above `fullLevel + 2`
    /// @param pipelineDepth  how far below `getFlushLevelStart()` a flush begins
    /// @param fillOffset     how far below 0 the fill level begins
    /// @param printInterval  the computing cycles between two progress notices; 0 for none
    /// @param primaryInput   the name of the input that may be read past its end in strict input mode, or empty
    /// @param restartMode    above 1, the kernel starts over by itself when a flush has run out
    KernelManagerBlockSync(const std::string& name, long fullLevel, long pipelineDepth, long fillOffset,
                           int printInterval, const std::string& primaryInput, int restartMode);

    void beforeReadMappedRegister() const override { m_debugRegisters.show(m_snapshot); }
    /// Fails, naming the port, for an output left unconnected beside connected ones: a design starts only whole.
    void reset() override;
    /// Returns whether the kernel computed.
    bool runCycle() override;
    /// All outputs are done together, once a flush has run out.
    bool isPushOutputDone(t_port_number) const override { return m_flushing && m_flushLevel > m_fullLevel + 2; }
    void mappedElementChanged(const MappedElement&) override { m_mappedElementsChanged = true; }

    /// The clock enable. In strict input mode it throws an `InputException` rather than wait for an input.
    bool ceForThisCycle() const;
    /// Switches to strict input mode, for good.
    void enableJavaSimMode() { m_strictInputs = true; }

    /// The computing cycles since the last reset. A restart after a flush does not clear it.
    int64_t getCycle() const { return m_cycle; }
    int64_t getFillLevel() const { return m_fillLevel; }
    int64_t getFlushLevel() const { return m_flushLevel; }
    bool isFlushing() const { return m_flushing; }

    // Ports. `debugBit` is the port's bit in the debug registers. Only ports registered here may be passed to the rest.

    /// A read that is queued in one computing cycle is due `latency` cycles later.
    t_port_number registerInput(const std::string& name, unsigned short debugBit, unsigned latency);
    t_port_number registerOutput(const std::string& name, unsigned short debugBit);

    /// To be called in every computing cycle: a request that is not replaced comes round again.
    void queueReadRequest(t_port_number input, bool read) { inputOf(input).reads.queue(read); }
    /// Whether a read is due, which the kernel then makes with `pullInput`.
    bool needsToReadInput(t_port_number input) const { return inputOf(input).reads.isDue(); }
    /// No read of the input is due any more, until a reset or a restart.
    void markInputDone(t_port_number input) { inputOf(input).reads.markDone(); }
    bool isPrimaryInput(t_port_number input) const { return inputOf(input).primary; }

    /// An output has a held word once it is registered with `registerOutput`, or, registered with
    /// `registerPushOutput`, once it is connected and the kernel reset. The reference holds as long as the kernel.
    OutputValue& getOutputValue(t_port_number output);
    void writeOutput(t_port_number output, const Data& value);

    // Flushing. Only the first call after a reset or a restart counts.

    void startFlushing() { startFlushingAndOffsetFlushLevel(0); }
    /// Shortens the flush by `offset` cycles.
    void startFlushingAndOffsetFlushLevel(int offset);

    // Mapped elements. A look-up throws unless the element exists and has the width. It is slow, so a kernel that uses
    // an element in every cycle keeps the pointer.

    /// Both are filled with 0.
    MappedRegisterPtr setupMappedRegister(const std::string& name, unsigned width);
    MappedMemoryPtr setupMappedMemory(const std::string& name, unsigned width, unsigned depth);

    using ManagerBlock::getMappedMem;
    using ManagerBlock::getMappedReg;
    MappedRegisterPtr getMappedReg(const std::string& name, unsigned width) const;
    AbstractMappedMemoryPtr getMappedMem(const std::string& name, unsigned width) const;

    /// `T` is a hardware numeric type as wide as the register: `HWOffsetFix`, `HWFloat`, `varint_u` or `varint_s`.
    template <class T>
    T getMappedRegValue(const std::string& name) const {
        return T(getMappedReg(name, T::kWidth)->getData().template toVarIntU<T::kWidth>());
    }
    /// Does not count as a change by the host.
    template <class T>
    void setMappedRegValue(const std::string& name, const T& value) {
        getMappedReg(name, T::kWidth)->setData(bitsOf(value).toData());
    }

    // Debug registers. They show the kernel as it was at the start of the last cycle.

    void addDebugRegister(EnumDebugRegisters index, unsigned width, unsigned initial);
    void setDebugRegisterValue(EnumDebugRegisters index, long value) const { m_debugRegisters.set(index, value); }
    /// Prints the values on standard output, whichever registers were added.
    void printDebugRegister() const;

protected:
    /// One computing cycle: reads the inputs that are due, queues the next reads and writes the outputs.
    virtual void runComputationCycle() = 0;
    /// Clears the kernel's own state at a reset.
    virtual void resetComputation() = 0;
    /// Clears the kernel's own state at a restart.
    virtual void resetComputationAfterFlush() = 0;
    virtual int getFlushLevelStart() = 0;

    /// Set by every host write to an element of the kernel. Only the kernel's own code clears it; a reset does not.
    bool m_mappedElementsChanged = false;

private:
    template <unsigned N>
    static const varint_u<N>& bitsOf(const varint_u<N>& value) {
        return value;
    }
    template <unsigned N>
    static const varint_u<N>& bitsOf(const varint_s<N>& value) {
        return value.bits();
    }
    template <class T>
    static auto bitsOf(const T& value) {
        return value.getBitString();
    }

    struct Input {
        ReadSchedule reads;
        uint64_t debugMask;
        uint64_t readPipeMask;
        bool primary;
    };

    struct Output {
        OutputValue held;
        uint64_t debugMask;
    };

    const Input& inputOf(t_port_number input_port) const {
        VELSIM_ASSERT(m_input_numbering.find(input_port) != m_input_numbering.end());
        return *m_input_numbering.find(input_port);
    }
    Input& inputOf(t_port_number input) { return const_cast<Input&>(std::as_const(*this).inputOf(input)); }

    const PullSinkSync& inputConnections() const { return *this; }
    const PushSourceSync& outputConnections() const { return *this; }

    void takeLevelSnapshot();
    void takeSnapshot();
    bool canPushHeldOutputs() const;
    bool canServeDueReads() const;
    [[noreturn, gnu::cold]] void throwOutputNotConnected(t_port_number output) const;
    [[noreturn, gnu::cold]] void throwUnservedRead(const PullConnection& connection) const;
    void pushHeldOutputs();
    void advanceCounters();
    void flushReset();

    const int m_restartMode;
    const int64_t m_fullLevel;
    const int64_t m_fillOffset;
    const int64_t m_pipelineDepth;
    const int m_printInterval;
    const std::string m_primaryInputName;
    bool m_strictInputs = false;

    PortMap<Input> m_input_numbering;
    PortMap<Output> m_outputValues;

    int64_t m_cycle = 0;
    int64_t m_fillLevel;
    int64_t m_flushLevel = 0;
    int m_flushStartLevel = 0;
    bool m_flushing = false;

    KernelSnapshot m_snapshot;
    KernelDebugRegisters m_debugRegisters;
};

inline KernelManagerBlockSync::OutputValue& KernelManagerBlockSync::getOutputValue(t_port_number output) {
    VELSIM_ASSERT(m_outputValues.find(output) != m_outputValues.end());
    return m_outputValues.find(output)->held;
}

inline void KernelManagerBlockSync::writeOutput(t_port_number output, const Data& value) {
    OutputValue& held = getOutputValue(output);
    held.value = value;
    held.valid = true;
}

}  // namespace vadarovozu
