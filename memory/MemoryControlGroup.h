#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/DynamicVarUInt.h"
#include "memory/MemoryControllerStreams.h"

namespace vadarovozu {

/// The streams that share one command stream. Its producers push command words into that stream, and the group hands
/// each word to the read or write stream that it selects: the read streams count first, then the write streams, each
/// in the order in which they were added.
///
/// The command stream is a block named like the group, with the pull output "CTRL_<number>". A read stream for the
/// name s is the block "OUTPUT_<group>_<number>" with the pull output s; a write stream for s is the block s with the
/// pull output "INPUT_<group>_<number>". So kernels meet the names they asked for.
class MemoryControlGroup {
public:
    MemoryControlGroup(std::string name, int number, const FifoConfig& data, const FifoConfig& command);
    MemoryControlGroup(const MemoryControlGroup&) = delete;
    MemoryControlGroup& operator=(const MemoryControlGroup&) = delete;
    virtual ~MemoryControlGroup() = default;

    const std::string& getCommandStreamName() const { return m_name; }
    std::string getInternalCommandStreamName() const;
    const FifoCommandStreamPtr& getCommandStream() const { return m_commandStream; }

    /// A name may be given twice; look-ups then find the first stream.
    FifoOutputStreamPtr addOutputStream(const std::string& name);
    FifoInputStreamPtr addInputStream(const std::string& name);

    /// By the name of the kernel's side.
    bool hasOutputStream(const std::string& name, FifoOutputStreamPtr& out) const;
    bool hasInputStream(const std::string& name, FifoInputStreamPtr& out) const;

    void addOutputStreamsToVector(std::vector<InputOutputStreamPtr>& streams) const;
    void addInputStreamsToVector(std::vector<InputOutputStreamPtr>& streams) const;

    /// The stream that a command selects. A select beyond the group's streams throws: command words are data.
    InputOutputStreamPtr getStream(const Data& cmd) const;

    /// Queues a command with its stream, or drops a command that selects no stream. Returns false, and changes
    /// nothing, while the stream's queue is full.
    bool pushCommand(const Data& cmd);
    /// Queues the words of the command stream in order, up to the first that is refused. Returns whether any moved.
    bool fetchAndQueueCommands();
    /// Whether some stream of the group could refuse a command.
    bool isCommandInputStalled() const;

    void newCycle();
    void reset();

private:
    /// Checks the select against the streams that the group has.
    uint32_t selectedStream(const Data& cmd) const;
    InputOutputStream& streamFor(const Data& cmd) const;
    [[noreturn, gnu::cold]] void throwNoSuchStream(uint32_t stream) const;

    const FifoConfig m_dataFifoConfig;
    const FifoConfig m_commandFifoConfig;
    const int m_number;
    const std::string m_name;
    const FifoCommandStreamPtr m_commandStream;
    std::vector<FifoOutputStreamPtr> m_outputStreams;
    std::vector<FifoInputStreamPtr> m_inputStreams;
};

using MemoryControlGroupPtr = std::shared_ptr<MemoryControlGroup>;

}  // namespace vadarovozu
