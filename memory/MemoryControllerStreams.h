#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "blocks/Fifos.h"
#include "core/DynamicVarUInt.h"
#include "core/PullSync.h"
#include "core/PushSync.h"
#include "memory/MemoryControllerConfig.h"
#include "memory/MemoryControllerRAM.h"

// The streams of a memory controller. Each is a block with a word FIFO between a push input and a pull output: a read
// stream is filled by the controller and emptied by a kernel, a write stream the other way round, and a command stream
// is where the producers of a group put their command words. Read and write streams also queue the commands that the
// group hands them, and execute the one at the head when the controller lets them.

namespace vadarovozu {

enum StreamType : uint32_t {
    stInput = 0,   ///< Kernel to memory.
    stOutput = 1,  ///< Memory to kernel.
    stCommand = 2,
};

struct FifoConfig {
    uint64_t width;
    uint64_t depth;
};

/// What the controller knows of every stream.
class FifoBackedStream {
public:
    FifoBackedStream(std::string inputName, std::string outputName, StreamType type)
        : m_inputName(std::move(inputName)), m_outputName(std::move(outputName)), m_type(type) {}
    FifoBackedStream(const FifoBackedStream&) = delete;
    FifoBackedStream& operator=(const FifoBackedStream&) = delete;
    virtual ~FifoBackedStream() = default;

    virtual Fifo& getFifo() = 0;
    virtual void reset() { m_lastTag = false; }
    /// Called by the controller at the start of each of its cycles.
    virtual void newCycle() {}

    const std::string& getInputName() const { return m_inputName; }
    const std::string& getOutputName() const { return m_outputName; }
    StreamType getType() const { return m_type; }

protected:
    const std::string m_inputName;
    const std::string m_outputName;
    const StreamType m_type;
    bool m_lastTag = false;  ///< Of the last command executed.
};

/// A stream with its FIFO and its two ports. The block has the name of its push input.
///
/// Its own cycle does nothing: the controller fills or empties the FIFO, and the neighbours use the ports. The end of
/// the data is reported only from the controller's next cycle on.
class FifoBackedPushToPullStream : public FifoBackedStream, public PushSinkSync, public PullSourceSync {
public:
    FifoBackedPushToPullStream(const std::string& pushInputName, const std::string& pullOutputName, StreamType type,
                               const FifoConfig& fifo);

    Fifo& getFifo() override { return m_fifo; }
    void reset() override;
    /// Done once a tagged command has executed and every word has left.
    void newCycle() override { m_done = m_fifo.isEmpty() && m_lastTag; }

    void pushInput(t_port_number, const Data& word) override { m_fifo.add(word); }
    bool isPushInputStalled(t_port_number) const override { return m_fifo.isFull(); }
    void pullOutput(t_port_number) override { m_fifo.pop(); }
    const Data& peekOutput(t_port_number) const override { return m_fifo.peek(); }
    bool isPullOutputEmpty(t_port_number) const override { return m_fifo.isEmpty(); }
    bool isPullOutputDone(t_port_number) const override { return m_done; }
    bool runCycle() override { return false; }

    t_port_number getPushInputPort() const { return m_pushInputPort; }
    t_port_number getPullOutputPort() const { return m_pullOutputPort; }

    uint64_t getNumberOfWordsFreeInFifo() const { return m_fifo.getCapacity() - m_fifo.getCount(); }
    uint64_t getNumberOfWordsInFifo() const { return m_fifo.getCount(); }
    uint64_t getCapacity() const { return m_fifo.getCapacity(); }
    bool isEmpty() const { return m_fifo.isEmpty(); }
    bool isFull() const { return m_fifo.isFull(); }
    const Data& peek() const { return m_fifo.peek(); }
    void pop() { m_fifo.pop(); }

protected:
    const t_port_number m_pushInputPort;
    const t_port_number m_pullOutputPort;
    Fifo m_fifo;
    bool m_done = false;
};

/// A group's command FIFO.
class FifoCommandStream : public FifoBackedPushToPullStream {
public:
    FifoCommandStream(const std::string& pushInputName, const std::string& pullOutputName, const FifoConfig& fifo)
        : ManagerBlockSync(pushInputName), FifoBackedPushToPullStream(pushInputName, pullOutputName, stCommand, fifo) {}
};

/// A read or write stream, with its queue of commands. A command executes whole, in one call, and only once all of its
/// data fits or is there.
///
/// VEL_MCP_FLAGS_DEBUG and VEL_MCP_MEMCTRSTREAM_DEBUG, when set at all at the time the stream is made, switch on the
/// traces of its flag commands and of its bursts.
class InputOutputStream : public FifoBackedPushToPullStream {
public:
    InputOutputStream(const std::string& pushInputName, const std::string& pullOutputName, StreamType type,
                      const FifoConfig& data, const FifoConfig& commands);

    void reset() override;

    /// Whether the head command may execute now. False with an empty queue. A data command that needs more words than
    /// the FIFO holds throws.
    virtual bool isNextCommandValid(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration) const = 0;
    /// Executes the head command, which must be valid, and returns its tag.
    virtual bool executeCommand(uint32_t& flagRegister, const MemoryControllerRAMInterfacePtr& ram,
                                const MemoryControllerConfigPtr& configuration) = 0;

    /// Throws for an empty queue.
    Data getNextCommand() const;
    bool isNextFlagCommandValid(uint32_t flagRegister, const Data& nextCommand) const;
    void executeFlagCommand(uint32_t& flagRegister, const Data& command) const;

    // The group's side of the queue.

    size_t getCommandCount() const { return m_commands.getCount(); }
    bool isCommandQueueFull() const { return m_commands.isFull(); }
    /// The queue must have room.
    void queueCommand(const Data& cmd) { m_commands.add(cmd); }

protected:
    /// Whether the head command may execute, given the FIFO words that a data command may use.
    bool isHeadReady(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration, uint64_t usableWords) const;

    /// Bus words per burst and bus width, checked against the board.
    struct Burst {
        uint64_t words;
        uint64_t busWidth;
    };
    Burst burstOf(const MemoryControllerConfigPtr& configuration) const;

    /// Checks the head command, takes it out of the queue and returns it.
    const Data& takeHead(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration);
    /// Ends a command: applies a flag command and records the tag.
    bool finish(uint32_t& flagRegister, const Data& cmd);

    Fifo m_commands;  // 64-bit words, oldest first.
    Data m_head;      // The command being executed, out of the queue.
    const bool m_flagsDebug;
    const bool m_streamDebug;
};

/// Memory to kernel.
class FifoOutputStream : public InputOutputStream {
public:
    FifoOutputStream(const std::string& pushInputName, const std::string& pullOutputName, const FifoConfig& data,
                     const FifoConfig& commands)
        : ManagerBlockSync(pushInputName),
          InputOutputStream(pushInputName, pullOutputName, stOutput, data, commands),
          m_word(static_cast<unsigned>(data.width)) {}

    /// A read waits until all of its words fit.
    bool isNextCommandValid(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration) const override {
        return isHeadReady(flagRegister, configuration, getNumberOfWordsFreeInFifo());
    }
    bool executeCommand(uint32_t& flagRegister, const MemoryControllerRAMInterfacePtr& ram,
                        const MemoryControllerConfigPtr& configuration) override;

private:
    // Kept between bursts, so that a busy stream allocates nothing.
    Data m_burst;
    Data m_word;
};

/// Kernel to memory.
class FifoInputStream : public InputOutputStream {
public:
    FifoInputStream(const std::string& pushInputName, const std::string& pullOutputName, const FifoConfig& data,
                    const FifoConfig& commands)
        : ManagerBlockSync(pushInputName), InputOutputStream(pushInputName, pullOutputName, stInput, data, commands) {}

    /// A write waits until all of its words are there.
    bool isNextCommandValid(uint32_t flagRegister, const MemoryControllerConfigPtr& configuration) const override {
        return isHeadReady(flagRegister, configuration, getNumberOfWordsInFifo());
    }
    bool executeCommand(uint32_t& flagRegister, const MemoryControllerRAMInterfacePtr& ram,
                        const MemoryControllerConfigPtr& configuration) override;

private:
    Data m_burst;  // Kept between bursts, so that a busy stream allocates nothing.
};

using FifoCommandStreamPtr = std::shared_ptr<FifoCommandStream>;
using InputOutputStreamPtr = std::shared_ptr<InputOutputStream>;
using FifoOutputStreamPtr = std::shared_ptr<FifoOutputStream>;
using FifoInputStreamPtr = std::shared_ptr<FifoInputStream>;

}  // namespace vadarovozu
