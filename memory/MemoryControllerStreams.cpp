/*
 * Moves bursts between the RAM and the stream FIFOs under queued command words, and lets commands
 * wait on or change a flag register that the caller owns. The caller first asks
 * `isNextCommandValid`, which peeks at the head command through `isHeadReady`, and then calls
 * `executeCommand`. That takes the head out with `takeHead`, moves all bursts of a data command in
 * one loop, and ends in `finish`, which applies flag commands and records the tag. The tag and an
 * empty FIFO together let `newCycle` report the stream as done.
 */
#include "memory/MemoryControllerStreams.h"

#include <cstdlib>

#include "core/Assertion.h"
#include "core/Notice.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

using Command = MemoryControllerCommand;

// The value is not looked at, so a variable set to 0 switches its trace on too.
bool isSet(const char* variable) {
    return std::getenv(variable) != nullptr;
}

[[noreturn, gnu::cold]] void throwTooManyBursts(uint64_t need, uint64_t capacity, const std::string& stream) {
    VELSIM_THROW(
        "num_bursts * burst_word_size <= m_fifo.getCapacity() does not hold: a command for stream '%1%' "
        "needs %2% words of a FIFO of %3%.",
        stream, need, capacity);
}

[[gnu::cold]] void traceBlocked(const char* operation, uint32_t flagRegister, uint32_t mask) {
    printNotice("MCP %1%: BLOCKED; FlagReg: %2% Wait4Flags: %3%\n", operation, flagRegister, mask);
}

[[gnu::cold]] void traceFlags(const char* operation, uint32_t before, uint32_t after) {
    printNotice("MCP %1%: Reg: %2% NewReg: %3%\n", operation, before, after);
}

[[gnu::cold]] void traceRead(uint64_t address, uint64_t bits, const Data& burst) {
    printNotice(" read burst (%1%, %2%): %3%\n", address, bits, burst);
}

// Reads the burst back through the RAM interface, so with tracing on every traced write also makes
// a read. A mismatch is only printed; the simulation goes on.
[[gnu::cold]] void traceWrite(const MemoryControllerRAMInterface& ram, uint64_t address, uint64_t bits,
                              const Data& burst) {
    const Data stored = ram.read(address, bits);
    if (stored != burst) {
        printNotice("MEMORY FAULT when writing to address: %1%\nwrote burst: %2%\n read burst: %3%\n", address, burst,
                    stored);
    } else {
        printNotice("wrote burst (%1%, %2%): %3%\n", address, bits, burst);
    }
}

}  // namespace

// Streams with a FIFO

FifoBackedPushToPullStream::FifoBackedPushToPullStream(const std::string& pushInputName,
                                                       const std::string& pullOutputName, StreamType type,
                                                       const FifoConfig& fifo)
    : ManagerBlockSync(pushInputName),
      FifoBackedStream(pushInputName, pullOutputName, type),
      m_pushInputPort(registerPushInput(pushInputName)),
      m_pullOutputPort(registerPullOutput(pullOutputName)),
      m_fifo(fifo.depth, fifo.width) {}

// The base class clears the tag. `m_done` has to go as well, or the stream would still report its
// end until the next `newCycle`.
void FifoBackedPushToPullStream::reset() {
    FifoBackedStream::reset();
    m_fifo.reset();
    m_done = false;
}

// Read and write streams

InputOutputStream::InputOutputStream(const std::string& pushInputName, const std::string& pullOutputName,
                                     StreamType type, const FifoConfig& data, const FifoConfig& commands)
    : ManagerBlockSync(pushInputName),
      FifoBackedPushToPullStream(pushInputName, pullOutputName, type, data),
      m_commands(commands.depth, Command::getCommandWidth()),
      m_head(Command::getCommandWidth()),
      m_flagsDebug(isSet("VEL_MCP_FLAGS_DEBUG")),
      m_streamDebug(isSet("VEL_MCP_MEMCTRSTREAM_DEBUG")) {}

void InputOutputStream::reset() {
    FifoBackedPushToPullStream::reset();
    m_commands.reset();
}

// Returns a copy and leaves the command in the queue.
Data InputOutputStream::getNextCommand() const {
    if (m_commands.isEmpty()) VELSIM_THROW("Command queue empty \n");
    return m_commands.peek();
}

// `usableWords` is the free space for a read stream and the fill level for a write stream. A
// command with zero bursts is a flag command and depends on the flags alone.
bool InputOutputStream::isHeadReady(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration,
                                    uint64_t usableWords) const {
    if (m_commands.isEmpty()) return false;
    const Data& cmd = m_commands.peek();
    const uint64_t bursts = Command::getNumberOfBursts(cmd);
    if (bursts == 0) return isNextFlagCommandValid(flagRegister, cmd);
    // A command word is data, so a producer that asks for too much ends the simulation, not the process.
    const uint64_t need = bursts * configuration->getBurstWordSize();
    // Waiting could never help here, since neither free space nor fill level exceeds the capacity.
    // With 8 words per burst, 3 bursts need 24 words, so a FIFO of 16 throws instead of blocking
    // the queue forever.
    if (need > m_fifo.getCapacity()) throwTooManyBursts(need, m_fifo.getCapacity(), getName());
    return usableWords >= need;
}

InputOutputStream::Burst InputOutputStream::burstOf(const MemoryControllerConfigPtr& configuration) const {
    const uint64_t burst_word_size = configuration->getBurstWordSize();
    VELSIM_ASSERT(0 < burst_word_size && burst_word_size <= configuration->getMaxMemoryBurstWordSize());
    // On this board a burst must have the full size; on others it may be shorter.
    VELSIM_ASSERT(configuration->getBoardType() != btVel2 ||
                  burst_word_size == configuration->getMaxMemoryBurstWordSize());
    const uint64_t mem_bus_width = configuration->getStreamFIFOBitWidth();
    VELSIM_ASSERT(0 < mem_bus_width && mem_bus_width <= configuration->getMaxMemoryBusBitWidth());
    return {burst_word_size, mem_bus_width};
}

const Data& InputOutputStream::takeHead(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration) {
    VELSIM_ASSERT(configuration->getStreamFIFOBitWidth() == m_fifo.getWidth());
    // Repeats the readiness check through the virtual call, so that the loops in `executeCommand`
    // can add or pop every word without testing for a full or empty FIFO.
    VELSIM_ASSERT(isNextCommandValid(flagRegister, configuration));
    // Copied before the pop, because `peek` gives a reference into the queue. The returned
    // reference stays good until the next `takeHead` overwrites `m_head`.
    m_head = m_commands.peek();
    m_commands.pop();
    return m_head;
}

bool InputOutputStream::finish(uint32_t& flagRegister, const Data& cmd) {
    if (Command::isCmdMode(cmd)) executeFlagCommand(flagRegister, cmd);
    // An untagged command clears the tag of an earlier one, so the stream ends only if the latest
    // command executed was tagged.
    m_lastTag = Command::getTag(cmd) == 1;
    return m_lastTag;
}

// Flag commands

bool InputOutputStream::isNextFlagCommandValid(uint32_t flagRegister, const Data& nextCommand) const {
    VELSIM_ASSERT(MemoryControllerCommand::isCmdMode(nextCommand));
    const uint32_t mask = Command::getFlags(nextCommand);
    switch (Command::getCmd(nextCommand)) {
        case Command::BlockUntilFlagsSet:
            // Every flag in the mask must be set: mask 0b0110 with register 0b0100 still blocks.
            // An empty mask passes at once.
            if ((flagRegister & mask) == mask) return true;
            if (m_flagsDebug) traceBlocked("BlockUntilFlagsSet", flagRegister, mask);
            return false;
        case Command::BlockUntilFlagsCleared:
            // True when no flag of the mask is set: mask 0b0110 with register 0b0100 gives 0b0010,
            // which differs from the mask, so it blocks.
            if ((mask & ~flagRegister) == mask) return true;
            if (m_flagsDebug) traceBlocked("BlockUntilFlagsCleared", flagRegister, mask);
            return false;
        // Commands that set or clear flags never wait.
        default: return true;
    }
}

void InputOutputStream::executeFlagCommand(uint32_t& flagRegister, const Data& command) const {
    VELSIM_ASSERT(MemoryControllerCommand::isCmdMode(command));
    const uint32_t mask = Command::getFlags(command);
    switch (Command::getCmd(command)) {
        case Command::ClearFlags:
            if (m_flagsDebug) traceFlags("ClearFlags", flagRegister, flagRegister & ~mask);
            // Register 0b0111 with mask 0b0010 becomes 0b0101.
            flagRegister &= ~mask;
            break;
        case Command::SetFlags:
            if (m_flagsDebug) traceFlags("SetFlags", flagRegister, flagRegister | mask);
            flagRegister |= mask;
            break;
        case Command::UNDEF1: printNotice("WARNING: MemoryController received UNDEF1 command! Ignoring.\n"); break;
        case Command::UNDEF2: printNotice("WARNING: MemoryController received UNDEF2 command! Ignoring.\n"); break;
        case Command::UNDEF3: printNotice("WARNING: MemoryController received UNDEF3 command! Ignoring.\n"); break;
        // The blocking commands end here: their whole effect was the wait before they were taken
        // from the queue.
        default: break;
    }
}

// Data commands

bool FifoOutputStream::executeCommand(uint32_t& flagRegister, const MemoryControllerRAMInterfacePtr& ram,
                                      const MemoryControllerConfigPtr& configuration) {
    const Data& cmd = takeHead(flagRegister, configuration);
    if (!Command::isCmdMode(cmd)) {
        const Burst burst = burstOf(configuration);
        const uint64_t bits = burst.words * burst.busWidth;
        const uint64_t increment = Command::getIncrement(cmd);
        uint64_t address = Command::getAddress(cmd);
        // Addresses count bursts, not bytes: address 10, increment 2 and 3 bursts give 10, 12 and
        // 14.
        for (uint32_t n = Command::getNumberOfBursts(cmd); n > 0; --n, address += increment) {
            ram->readInto(address, bits, m_burst);
            // The lowest bus word goes first.
            for (uint64_t j = 0; j < burst.words; ++j) {
                // With a 64-bit bus, j = 1 takes bits 64 to 127 of the burst.
                m_word.copyBits(0, m_burst, static_cast<unsigned>(j * burst.busWidth),
                                static_cast<unsigned>(burst.busWidth));
                m_fifo.add(m_word);
            }
            if (m_streamDebug) traceRead(address, bits, m_burst);
        }
    }
    return finish(flagRegister, cmd);
}

bool FifoInputStream::executeCommand(uint32_t& flagRegister, const MemoryControllerRAMInterfacePtr& ram,
                                     const MemoryControllerConfigPtr& configuration) {
    const Data& cmd = takeHead(flagRegister, configuration);
    if (!Command::isCmdMode(cmd)) {
        const Burst burst = burstOf(configuration);
        const uint64_t mem_bus_width = burst.busWidth;
        // Keeps the burst width a multiple of 64, as the RAM interface demands.
        VELSIM_ASSERT(mem_bus_width % 64 == 0);
        const uint64_t bits = burst.words * mem_bus_width;
        // The burst needs its full width before words are copied into it. Old contents need no
        // clearing, since the loop below overwrites every bit.
        if (m_burst.size() != bits) m_burst = Data(static_cast<unsigned>(bits));
        const uint64_t increment = Command::getIncrement(cmd);
        uint64_t address = Command::getAddress(cmd);
        for (uint32_t n = Command::getNumberOfBursts(cmd); n > 0; --n, address += increment) {
            // The first word that the kernel pushed ends up lowest.
            for (uint64_t j = 0; j < burst.words; ++j) {
                const Data& top_fifo = m_fifo.peek();
                VELSIM_ASSERT(top_fifo.size() == mem_bus_width);
                m_burst.copyBits(static_cast<unsigned>(j * mem_bus_width), top_fifo, 0,
                                 static_cast<unsigned>(mem_bus_width));
                // Popped only after the copy, because `top_fifo` refers to the word still in the
                // FIFO.
                m_fifo.pop();
            }
            ram->writeFrom(address, bits, m_burst);
            if (m_streamDebug) traceWrite(*ram, address, bits, m_burst);
        }
    }
    return finish(flagRegister, cmd);
}

}  // namespace vadarovozu
