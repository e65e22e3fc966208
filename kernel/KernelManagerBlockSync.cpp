/*
 * Drives a kernel through its clock cycles: it records the state, restarts after a finished flush
 * if so configured, decides whether the kernel may compute, pushes the words held from the
 * computing cycle before, runs the kernel's own computation and then advances the counters. A
 * cycle that may not compute returns before any word is pushed or counter moved, so the pipeline
 * stands still as a whole. The per-port records tie read schedules, held words and debug bits to
 * port numbers. A reset has to come before the first cycle, since it checks the output connections
 * and fetches the level at which a flush begins.
 */
#include "kernel/KernelManagerBlockSync.h"

#include "core/Notice.h"
#include "kernel/InputException.h"

// The loops over connections meet no null: a reset throws for outputs that are connected in part, and the first phase
// of the cycle for inputs.

namespace vadarovozu {
namespace {

/// The masks of the debug registers have 64 bits, and higher positions wrap round.
constexpr uint64_t debugMaskOf(uint64_t position) {
    // `%` binds tighter than `<<`, so the position is wrapped before the shift: 66 gives bit 2. A
    // shift by 64 or more would be undefined.
    return uint64_t{1} << position % 64;
}

}  // namespace

// `m_flushStartLevel` stays 0 here, because `getFlushLevelStart()` is pure virtual and cannot be
// called until the derived kernel exists. `flushReset()` fills it in.
KernelManagerBlockSync::KernelManagerBlockSync(const std::string& name, long fullLevel, long pipelineDepth,
                                               long fillOffset, int printInterval, const std::string& primaryInput,
                                               int restartMode)
    : Debuggable(this, name),
      m_restartMode(restartMode),
      m_fullLevel(fullLevel),
      m_fillOffset(fillOffset),
      m_pipelineDepth(pipelineDepth),
      m_printInterval(printInterval),
      m_primaryInputName(primaryInput),
      m_fillLevel(-fillOffset) {}

t_port_number KernelManagerBlockSync::registerInput(const std::string& name, unsigned short debugBit,
                                                    unsigned latency) {
    const t_port_number port = registerPullInput(name);
    // In the read mask each input takes a stride of `m_pipelineDepth + 1` bits: with a depth of 4,
    // debug bit 3 lands on bit 15. The test for an empty name keeps an unnamed input from counting
    // as primary when no primary input was given.
    m_input_numbering.insert(port, {.reads = ReadSchedule(latency),
                                    .debugMask = debugMaskOf(debugBit),
                                    .readPipeMask = debugMaskOf(debugBit * (m_pipelineDepth + 1)),
                                    .primary = !name.empty() && name == m_primaryInputName});
    return port;
}

t_port_number KernelManagerBlockSync::registerOutput(const std::string& name, unsigned short debugBit) {
    const t_port_number port = registerPushOutput(name);
    m_outputValues.insert(port, {.held = {}, .debugMask = debugMaskOf(debugBit)});
    return port;
}

bool KernelManagerBlockSync::runCycle() {
    // A kernel without streams, such as one that only counts, has no port to look at.
    const bool linked = inputConnections().begin() != inputConnections().end() ||
                        outputConnections().begin() != outputConnections().end();
    if (linked) {
        takeSnapshot();
    } else {
        takeLevelSnapshot();
    }
    // The kernel's own state is cleared before `flushReset()`, which asks it for the flush start
    // level. Since `flushReset()` also ends the flush, the new run can compute within this same
    // call.
    if (m_restartMode > 1 && m_snapshot.outputsDone) {
        resetComputationAfterFlush();
        flushReset();
    }
    // Without ports there is nothing to wait for, so only a flush that has run out stops such a
    // kernel.
    if (linked ? !ceForThisCycle() : isPushOutputDone(0)) return false;

    // Held words must leave before the computation, which may overwrite them through
    // `writeOutput`. A word written in one computing cycle therefore goes out at the start of the
    // next.
    if (linked) pushHeldOutputs();
    // Testing for 0 first avoids a division by zero. An interval of 1000 gives notices at cycles
    // 0, 1000, 2000 and so on.
    if (m_printInterval != 0 && m_cycle % m_printInterval == 0) {
        printNotice("Kernel %1% is at cycle %2%\n", getName(), m_cycle);
    }
    runComputationCycle();
    advanceCounters();
    getDebugStreams().finishCycle();
    return true;
}

/// Starts a snapshot in which no port has a bit set.
inline void KernelManagerBlockSync::takeLevelSnapshot() {
    // The flush start level is asked for afresh here, whereas a flush begins from the copy kept in
    // `m_flushStartLevel` since the last reset or restart.
    m_snapshot = {.fillLevel = m_fillLevel,
                  .flushLevel = m_flushLevel,
                  .flushStartLevel = getFlushLevelStart(),
                  .outputsDone = isPushOutputDone(0),
                  .flushing = m_flushing};
}

inline void KernelManagerBlockSync::takeSnapshot() {
    takeLevelSnapshot();
    for (const auto& connection : inputConnections()) {
        const t_port_number sink_port = connection->sinkPort;
        VELSIM_ASSERT(m_input_numbering.find(sink_port) != m_input_numbering.end());
        const Input& input = *m_input_numbering.find(sink_port);
        if (connection->empty) m_snapshot.inputsEmpty |= input.debugMask;
        if (connection->done) m_snapshot.inputsDone |= input.debugMask;
        if (input.reads.isDue()) m_snapshot.inputsRead |= input.readPipeMask;
    }
    for (const auto& connection : outputConnections()) {
        const Output* const output = m_outputValues.find(connection->sourcePort);
        if (output && output->held.valid) m_snapshot.outputsValid |= output->debugMask;
        // A connected output without a record of its own is shown at bit 0, the same bit that
        // `flushReset()` gives it.
        if (connection->stalled) m_snapshot.outputsStalled |= output ? output->debugMask : debugMaskOf(0);
    }
}

bool KernelManagerBlockSync::ceForThisCycle() const {
    // The order matters in strict input mode, where `canServeDueReads()` may throw: a kernel that
    // is done or held up by a stalled output returns false before its inputs are looked at.
    return !isPushOutputDone(0) && canPushHeldOutputs() && canServeDueReads();
}

inline bool KernelManagerBlockSync::canPushHeldOutputs() const {
    for (const auto& connection : outputConnections()) {
        if (!connection->stalled) continue;
        const Output* const output = m_outputValues.find(connection->sourcePort);
        // A stall blocks the kernel only if that output has a word to push.
        if (output && output->held.valid) return false;
    }
    return true;
}

inline bool KernelManagerBlockSync::canServeDueReads() const {
    for (const auto& connection : inputConnections()) {
        if (!needsToReadInput(connection->sinkPort)) continue;
        if (!m_strictInputs) {
            // Outside strict mode an empty input with a read due just makes the kernel wait,
            // whether or not its stream has ended.
            if (connection->empty) return false;
        } else if (connection->done && isPrimaryInput(connection->sinkPort)) {
            return true;  // The end of the primary input starts the flush, whatever the later inputs have left.
        } else if (connection->done || connection->empty) {
            throwUnservedRead(*connection);
        }
    }
    return true;
}

void KernelManagerBlockSync::throwOutputNotConnected(t_port_number output) const {
    VELSIM_THROW("Output '%1%' of kernel '%2%' is not connected, while other outputs of it are.",
                 getPushOutputName(output), getName());
}

void KernelManagerBlockSync::throwUnservedRead(const PullConnection& connection) const {
    const std::string input = getPullInputName(connection.sinkPort);
    // The end of the stream is tested first, so an input that is both done and empty is reported
    // as done.
    if (connection.done) {
        VELSIM_THROW_EXCEPTION(InputDoneException(
            formatMessage("Kernel tried to read from input '%1%' after input done. (primary input = '%2%')", input,
                          m_primaryInputName),
            input));
    }
    VELSIM_THROW_EXCEPTION(
        InputEmptyException(formatMessage("Kernel tried to read from empty input %1%.", input), input));
}

// Relies on `canPushHeldOutputs()` having returned true in this cycle, as it does not look at
// stalls itself.
inline void KernelManagerBlockSync::pushHeldOutputs() {
    for (const auto& connection : outputConnections()) {
        Output* const output = m_outputValues.find(connection->sourcePort);
        if (!output || !output->held.valid) continue;
        pushOutput(connection->sourcePort, output->held.value);
        // Clearing the mark makes each word go out once; an output that the kernel does not write
        // again pushes nothing in the next cycle.
        output->held.valid = false;
    }
}

// Runs after the computation, which thus still sees the numbers of its own cycle. The fill level
// stops at `m_fullLevel`, while the flush level goes on rising until the flush has run out.
inline void KernelManagerBlockSync::advanceCounters() {
    ++m_cycle;
    if (m_fillLevel < m_fullLevel) ++m_fillLevel;
    if (m_flushing) ++m_flushLevel;
    m_input_numbering.forEach([](Input& input) { input.reads.advance(); });
}

void KernelManagerBlockSync::startFlushingAndOffsetFlushLevel(int offset) {
    if (m_flushing) return;
    m_flushing = true;
    // The 1 taken off is added back by `advanceCounters()` at the end of the same cycle when the
    // computation starts the flush. With a start level of 10, a depth of 4 and no offset, the
    // level is set to 5 and ends the cycle at 6. With a full level of 10 the flush has run out at
    // 13, after 7 more computing cycles; an offset of 2 leaves 5.
    m_flushLevel = m_flushStartLevel - m_pipelineDepth + offset - 1;
}

void KernelManagerBlockSync::reset() {
    // Comes before `flushReset()`, so that `getFlushLevelStart()` is answered from the kernel's
    // cleared state.
    resetComputation();
    m_cycle = 0;
    flushReset();
    getDebugStreams().reset();
}

/// Empties the pipeline, and leaves the cycle counter alone.
void KernelManagerBlockSync::flushReset() {
    // An output that was registered as a plain push output, and then connected, gets its held word here.
    t_port_number port = 0;
    for (const auto& connection : outputConnections()) {
        // The cycle would meet the gap too, but only after this loop and the ones of the cycle had stepped into it.
        if (!connection) throwOutputNotConnected(port);
        ++port;
        if (!m_outputValues.find(connection->sourcePort)) {
            m_outputValues.insert(connection->sourcePort, {.held = {}, .debugMask = debugMaskOf(0)});
        }
    }
    // Words not yet pushed are dropped here, so none from before the reset or restart reaches the
    // new run.
    m_outputValues.forEach([](Output& output) { output.held.valid = false; });
    m_input_numbering.forEach([](Input& input) { input.reads.clear(); });
    m_flushLevel = 0;
    m_flushing = false;
    m_fillLevel = -m_fillOffset;
    m_flushStartLevel = getFlushLevelStart();

    // `drCtldRead` and `drFullLevel` are not part of the snapshot, so this is where they get their
    // values.
    setDebugRegisterValue(drOutValid, 0);
    setDebugRegisterValue(drCtldRead, 0);
    setDebugRegisterValue(drFullLevel, m_fullLevel);
    // Replaces the old snapshot, so that a register read before the next cycle shows the state
    // after the reset.
    takeLevelSnapshot();
}

MappedRegisterPtr KernelManagerBlockSync::setupMappedRegister(const std::string& name, unsigned width) {
    return registerMappedRegister(name, Data(width));
}

MappedMemoryPtr KernelManagerBlockSync::setupMappedMemory(const std::string& name, unsigned width, unsigned depth) {
    return registerMappedMemory(name, width, depth);
}

MappedRegisterPtr KernelManagerBlockSync::getMappedReg(const std::string& name, unsigned width) const {
    MappedRegisterPtr found = getMappedReg(name);
    if (!found) VELSIM_THROW("Register '%1%' has not been set-up.", name);
    // `getMappedRegValue` and `setMappedRegValue` convert with the width of their type and leave
    // it to this check that the register matches.
    if (found->getData().size() != width) {
        VELSIM_THROW("Register '%1%' expected size does not match set-up bitwidth.", name);
    }
    return found;
}

AbstractMappedMemoryPtr KernelManagerBlockSync::getMappedMem(const std::string& name, unsigned width) const {
    AbstractMappedMemoryPtr found = getMappedMem(name);
    if (!found) VELSIM_THROW("Memory '%1%' has not been set-up.", name);
    if (found->getWidth() != width) {
        VELSIM_THROW("Memory '%1%' expected size %2% does not match set-up bitwidth %3%.", name, width,
                     found->getWidth());
    }
    return found;
}

void KernelManagerBlockSync::addDebugRegister(EnumDebugRegisters index, unsigned width, unsigned initial) {
    m_debugRegisters.add(*this, index, width, initial);
}

void KernelManagerBlockSync::printDebugRegister() const {
    writeToStandardOutput(m_snapshot.describe(getName()));
}

}  // namespace vadarovozu
