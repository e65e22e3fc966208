/*
 * Routes command words from a group's one command stream to the stream that each word selects. A
 * word is peeked, its select is decoded and checked, and it is popped only after the selected
 * stream has queued it, so a full queue holds back the words behind it and their order is kept.
 * The select indexes the read streams followed by the write streams, so adding a read stream later
 * shifts the number of each write stream.
 */
#include "memory/MemoryControlGroup.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Notice.h"
#include "core/SimException.h"
#include "memory/MemoryControllerCommand.h"

namespace vadarovozu {
namespace {

/// Sets `out` to the first stream whose kernel-side name, as `nameOf` gives it, is `name`.
template <class Stream, class NameOf>
bool findNamed(const std::vector<std::shared_ptr<Stream>>& streams, const std::string& name, NameOf nameOf,
               std::shared_ptr<Stream>& out) {
    const auto found = std::find_if(streams.begin(), streams.end(), [&](const std::shared_ptr<Stream>& stream) {
        return std::invoke(nameOf, *stream) == name;
    });
    // Without a match `out` keeps what it held, so the caller has to look at the result first.
    if (found == streams.end()) return false;
    out = *found;
    return true;
}

}  // namespace

// Members are initialised in the order in which the class declares them: `m_number` and `m_name`
// must stay ahead of `m_commandStream`, whose initialiser reads both.
MemoryControlGroup::MemoryControlGroup(std::string name, int number, const FifoConfig& data, const FifoConfig& command)
    : m_dataFifoConfig(data),
      m_commandFifoConfig(command),
      m_number(number),
      m_name(std::move(name)),
      m_commandStream(std::make_shared<FifoCommandStream>(m_name, getInternalCommandStreamName(), command)) {}

std::string MemoryControlGroup::getInternalCommandStreamName() const {
    return "CTRL_" + std::to_string(m_number);
}

FifoOutputStreamPtr MemoryControlGroup::addOutputStream(const std::string& name) {
    // Read streams of a group share this block name and differ by their output: group "g" with
    // number 2 gives "OUTPUT_g_2".
    const std::string block = "OUTPUT_" + m_name + "_" + std::to_string(m_number);
    return m_outputStreams.emplace_back(
        std::make_shared<FifoOutputStream>(block, name, m_dataFifoConfig, m_commandFifoConfig));
}

FifoInputStreamPtr MemoryControlGroup::addInputStream(const std::string& name) {
    const std::string output = "INPUT_" + m_name + "_" + std::to_string(m_number);
    return m_inputStreams.emplace_back(
        std::make_shared<FifoInputStream>(name, output, m_dataFifoConfig, m_commandFifoConfig));
}

bool MemoryControlGroup::hasOutputStream(const std::string& name, FifoOutputStreamPtr& out) const {
    return findNamed(m_outputStreams, name, &FifoOutputStream::getOutputName, out);
}

bool MemoryControlGroup::hasInputStream(const std::string& name, FifoInputStreamPtr& out) const {
    return findNamed(m_inputStreams, name, &FifoInputStream::getInputName, out);
}

void MemoryControlGroup::addOutputStreamsToVector(std::vector<InputOutputStreamPtr>& streams) const {
    streams.insert(streams.end(), m_outputStreams.begin(), m_outputStreams.end());
}

void MemoryControlGroup::addInputStreamsToVector(std::vector<InputOutputStreamPtr>& streams) const {
    streams.insert(streams.end(), m_inputStreams.begin(), m_inputStreams.end());
}

InputOutputStreamPtr MemoryControlGroup::getStream(const Data& cmd) const {
    const uint32_t stream = selectedStream(cmd);
    // With 2 read and 3 write streams, select 3 is past the reads and becomes write stream 3 - 2 =
    // 1.
    if (stream < m_outputStreams.size()) return m_outputStreams[stream];
    return m_inputStreams[stream - m_outputStreams.size()];
}

InputOutputStream& MemoryControlGroup::streamFor(const Data& cmd) const {
    const uint32_t stream = selectedStream(cmd);
    if (stream < m_outputStreams.size()) return *m_outputStreams[stream];
    return *m_inputStreams[stream - m_outputStreams.size()];
}

uint32_t MemoryControlGroup::selectedStream(const Data& cmd) const {
    const uint32_t stream_number = MemoryControllerCommand::getStreamSelect(cmd);
    // This check keeps the subtraction in `getStream` and `streamFor` inside `m_inputStreams`. A
    // word with no select bit must be sorted out earlier, since decoding it asserts.
    if (stream_number >= m_outputStreams.size() + m_inputStreams.size()) throwNoSuchStream(stream_number);
    return stream_number;
}

void MemoryControlGroup::throwNoSuchStream(uint32_t stream) const {
    VELSIM_THROW("stream_number < oc + ic does not hold: group '%1%' received a command for stream %2%, and has %3%.",
                 m_name, stream, m_outputStreams.size() + m_inputStreams.size());
}

bool MemoryControlGroup::pushCommand(const Data& cmd) {
    // Dropping counts as success, so that `fetchAndQueueCommands` pops the word; a false would
    // leave it at the head and block the words behind it.
    if (MemoryControllerCommand::getStreamSelectOneHotValue(cmd) == 0) {
        printNotice("Group '%1%' received NULL command.\n", m_name);
        return true;
    }
    InputOutputStream& stream = streamFor(cmd);
    if (stream.isCommandQueueFull()) return false;
    stream.queueCommand(cmd);
    printNotice("Group '%1%' queued command: %2%\n", m_name, MemoryControllerCommand::describe(cmd));
    return true;
}

bool MemoryControlGroup::fetchAndQueueCommands() {
    bool moved = false;
    // The emptiness test has to come before the peek. When `pushCommand` refuses or throws, the
    // pop is not reached and the word stays at the head.
    while (!m_commandStream->isEmpty() && pushCommand(m_commandStream->peek())) {
        m_commandStream->pop();
        moved = true;
    }
    return moved;
}

// One full queue is enough for a yes, even if the next word selects another stream and would be
// accepted.
bool MemoryControlGroup::isCommandInputStalled() const {
    const auto full = [](const auto& stream) { return stream->isCommandQueueFull(); };
    return std::any_of(m_inputStreams.begin(), m_inputStreams.end(), full) ||
           std::any_of(m_outputStreams.begin(), m_outputStreams.end(), full);
}

void MemoryControlGroup::newCycle() {
    for (const FifoOutputStreamPtr& stream : m_outputStreams) stream->newCycle();
    for (const FifoInputStreamPtr& stream : m_inputStreams) stream->newCycle();
}

// The streams stay in the group, so the select numbers still hold after a reset.
void MemoryControlGroup::reset() {
    m_commandStream->reset();
    for (const FifoOutputStreamPtr& stream : m_outputStreams) stream->reset();
    for (const FifoInputStreamPtr& stream : m_inputStreams) stream->reset();
}

}  // namespace vadarovozu
