/*
 * Moves a kernel's commands, writes and reads to and from a memory controller's streams, and fits
 * data words to the bus. Each setup finds or makes the group and stream, then registers and
 * connects the ports. The data proxies also choose their conversion there, once, and the calls
 * made for each word just follow that choice. A data proxy therefore needs its setup before words
 * move, since the stream port and the layout come from it. A command that the group refuses is
 * held in the proxy and offered again by runCycle.
 */
#include "memory/MemoryProxies.h"

#include <utility>

#include "core/Assertion.h"
#include "core/SimException.h"

namespace vadarovozu {
namespace {

const std::string kOutputPrefix = "prxy_out_";
const std::string kInputPrefix = "prxy_in_";

// A group counts as present when the controller has a command stream of its name, so proxies that
// name the same channel share one group instead of each adding their own.
MemoryControlGroupPtr groupNamed(MemoryControllerPro& controller, const std::string& name) {
    if (controller.hasCommandStream(name)) return controller.getMemoryControlGroup(name);
    return controller.addMemoryControlGroup(name);
}

[[noreturn, gnu::cold]] void throwTooWide(const std::string& proxy, uint32_t width, uint64_t busWidth) {
    VELSIM_THROW("Memory proxy '%1%': a kernel word of %2% bits does not fit the memory bus of %3% bits.", proxy, width,
                 busWidth);
}

[[noreturn, gnu::cold]] void throwNoLayout(const std::string& proxy, uint32_t width, uint64_t busWidth,
                                           uint32_t chunkWidth, uint32_t checkBits) {
    // The placeholders are numbered, so the arguments need not follow the sentence: the kernel
    // width is the second argument but is printed last.
    VELSIM_THROW(
        "Memory proxy '%1%': a bus of %3% bits in chunks of %4% bits with %5% check bits each cannot carry a "
        "kernel word of %2% bits.",
        proxy, width, busWidth, chunkWidth, checkBits);
}

}  // namespace

// Commands

MemoryProxyCommandSinkSync::MemoryProxyCommandSinkSync(const std::string& name)
    : ManagerBlockSync(name), m_name(name) {}

// Members are initialised in the order of their declaration, which must keep m_group ahead of
// m_commandStream, because the stream is fetched through the group. m_name takes the stream's
// name, not the block's.
MemoryProxyCommandSinkSync::MemoryProxyCommandSinkSync(const std::string& name, const std::string& streamName,
                                                       MemoryControllerPro* controller)
    : ManagerBlockSync(name),
      m_controller(controller),
      m_group(controller->getMemoryControlGroupByCommandStreamName(streamName)),
      m_commandStream(m_group->getCommandStream()),
      m_name(streamName) {}

void MemoryProxyCommandSinkSync::setup(const std::string& name, MemoryControllerPro* controller) {
    m_controller = controller;
    m_name = name;
    // The lookup below expects the group to exist, so a missing one is added first.
    if (!controller->hasCommandStream(name)) controller->addMemoryControlGroup(name);
    m_group = controller->getMemoryControlGroupByCommandStreamName(name);
    m_commandStream = m_group->getCommandStream();

    registerPushInput(name);
    const t_port_number output = registerPushOutput(kOutputPrefix + name);
    connectPushOutput(output, *m_commandStream, m_commandStream->getPushInputPort());
}

// There is room for one waiting command. The kernel must respect isPushInputStalled: a push made
// while a command waits could overtake that command, or replace it if refused too.
void MemoryProxyCommandSinkSync::pushInput(t_port_number, const Data& word) {
    if (m_group->pushCommand(word)) return;
    m_waitingCommand = word;
    m_waiting = true;
}

bool MemoryProxyCommandSinkSync::runCycle() {
    // The group is tried only while a command waits. If it refuses again, m_waiting stays set and
    // the cycle reports no work.
    if (!m_waiting || !m_group->pushCommand(m_waitingCommand)) return false;
    m_waiting = false;
    return true;
}

// Writes

MemoryProxyPushSinkSync::MemoryProxyPushSinkSync(const std::string& name) : ManagerBlockSync(name), m_name(name) {}

MemoryProxyPushSinkSync::MemoryProxyPushSinkSync(const std::string& name, const std::string& streamName,
                                                 MemoryControllerPro* controller)
    : ManagerBlockSync(name),
      m_controller(controller),
      m_stream(controller->getInputStream(streamName)),
      m_name(streamName) {}

void MemoryProxyPushSinkSync::setup(const std::string& name, MemoryControllerPro* controller,
                                    const std::string& commandChannelName, uint32_t width) {
    // Under this name, a failed check prints the text that it is known by.
    const std::string& command_channel_name = commandChannelName;
    VELSIM_ASSERT(!command_channel_name.empty());
    m_controller = controller;
    m_name = name;

    const MemoryControllerConfig& configuration = *controller->getConfiguration();
    const uint64_t busWidth = configuration.getStreamFIFOBitWidth();
    m_busWidth = static_cast<uint32_t>(busWidth);
    m_chunkWidth = configuration.getChunkWidth();
    m_checkBits = configuration.getCheckBits();
    // The test avoids a division by zero for a chunk width of 0. A 576-bit bus in 72-bit chunks
    // gives 8.
    m_chunkCount = m_chunkWidth == 0 ? 0 : m_busWidth / m_chunkWidth;
    m_dataBits = m_chunkWidth - m_checkBits;
    // Signed, because a kernel wider than the bus gives a negative difference until the check
    // below refuses it.
    m_widthDifference = static_cast<int32_t>(m_busWidth) - static_cast<int32_t>(width);

    // Checked before anything is made, so that a refused proxy leaves the controller as it was.
    if (width == 0 || width > busWidth) throwTooWide(name, width, busWidth);
    const CheckBitLayout chunks = CheckBitLayout::ofChunks(m_busWidth, m_chunkWidth, m_checkBits);
    // Unequal widths take this path even without check bits. With 8 chunks of 72 bits, 8 of them
    // check bits, the capacity is 8 * 64 = 512: a 512-bit kernel word fits a 576-bit bus and a
    // 520-bit one is refused.
    if (m_widthDifference != 0) {
        if (chunks.capacity() < width) throwNoLayout(name, width, busWidth, m_chunkWidth, m_checkBits);
        m_path = Path::laidOut;
        m_layout = chunks;
        m_busWord = Data(m_busWidth);
    } else if (m_checkBits != 0) {
        // With no data bits at all, the mask would wipe out every word.
        if (chunks.capacity() == 0) throwNoLayout(name, width, busWidth, m_chunkWidth, m_checkBits);
        m_path = Path::masked;
        // The data bits of every chunk: where a word of all ones is laid out.
        m_dataMask = Data(m_busWidth);
        // Packing ones sets just the positions that carry data. For a 72-bit chunk with 8 check
        // bits, bits 0 to 63 become 1 and bits 64 to 71 stay 0.
        chunks.pack(~Data(chunks.capacity()), m_dataMask);
        m_busWord = Data(m_busWidth);
    } else {
        m_path = Path::through;
    }

    // A stream taken by the constructor is kept, and then the channel name is not used to find or
    // make a group.
    if (!m_stream) m_stream = groupNamed(*controller, command_channel_name)->addInputStream(name);
    m_streamPort = m_stream->getPushInputPort();

    registerPushInput(name);
    const t_port_number output = registerPushOutput(kOutputPrefix + name);
    connectPushOutput(output, *m_stream, m_streamPort);
}

// Only the through path hands on the kernel's own word. The others build the bus word in
// m_busWord, which setup sized for them.
void MemoryProxyPushSinkSync::pushInput(t_port_number, const Data& word) {
    switch (m_path) {
        case Path::through: m_stream->pushInput(m_streamPort, word); return;
        case Path::masked:
            // The kernel's word is const, so it is copied before masking. Whatever the kernel put
            // at check bit positions is lost.
            m_busWord = word;
            m_busWord &= m_dataMask;
            break;
        case Path::laidOut: m_layout.pack(word, m_busWord); break;
    }
    m_stream->pushInput(m_streamPort, m_busWord);
}

// Reads

MemoryProxyPullSourceSync::MemoryProxyPullSourceSync(std::string name)
    : ManagerBlockSync(name), m_name(std::move(name)) {}

MemoryProxyPullSourceSync::MemoryProxyPullSourceSync(const std::string& name, const std::string& streamName,
                                                     MemoryControllerPro* controller)
    : ManagerBlockSync(name),
      m_controller(controller),
      m_stream(controller->getOutputStream(streamName)),
      m_name(streamName) {}

void MemoryProxyPullSourceSync::setup(const std::string& name, MemoryControllerPro* controller,
                                      const std::string& commandChannelName, uint32_t width) {
    // Under this name, a failed check prints the text that it is known by.
    const std::string& command_channel_name = commandChannelName;
    VELSIM_ASSERT(!command_channel_name.empty());
    m_controller = controller;
    m_name = name;
    m_kernelWidth = width;

    const MemoryControllerConfig& configuration = *controller->getConfiguration();
    const uint64_t busWidth = configuration.getStreamFIFOBitWidth();
    const auto bus = static_cast<uint32_t>(busWidth);
    const uint32_t checkBits = configuration.getCheckBits();
    m_widthDifference = static_cast<int32_t>(bus) - static_cast<int32_t>(width);

    if (width == 0 || width > busWidth) throwTooWide(name, width, busWidth);
    m_laidOut = m_widthDifference != 0;
    // With equal widths this layout only supplies the counts stored below, since peekOutput passes
    // the stream's word on without unpacking it.
    if (!m_laidOut) {
        m_layout = CheckBitLayout(0, bus, bus - checkBits);
    } else if (checkBits == 0) {
        // The inverse of the write side, which puts a narrower word in the low bits.
        m_layout = CheckBitLayout(1, bus, width);
    } else {
        // The configuration's chunks, which the write side lays out too, so that a word reads back as it was
        // written even when the kernel leaves some chunks' data bits unused.
        const uint32_t chunkWidth = configuration.getChunkWidth();
        m_layout = CheckBitLayout::ofChunks(bus, chunkWidth, checkBits);
        // Thrown before a group or stream is added, so a refused proxy leaves nothing behind in
        // the controller.
        if (m_layout.capacity() < width) throwNoLayout(name, width, busWidth, chunkWidth, checkBits);
    }
    m_chunkCount = m_layout.chunks();
    m_chunkWidth = m_layout.stride();
    m_dataBits = m_layout.dataBits();
    m_result = Data(width);

    if (!m_stream) m_stream = groupNamed(*controller, command_channel_name)->addOutputStream(name);
    m_streamPort = m_stream->getPullOutputPort();

    registerPullOutput(name);
    const t_port_number input = registerPullInput(kInputPrefix + name);
    connectPullInput(input, *m_stream, m_streamPort);
}

// Peeking does not consume the word; pullOutput does. A laid out word is unpacked again at each
// peek, into a member that is mutable because this method is const.
const Data& MemoryProxyPullSourceSync::peekOutput(t_port_number) const {
    if (!m_laidOut) return m_stream->peekOutput(m_streamPort);
    m_layout.unpack(m_stream->peek(), m_result);
    return m_result;
}

}  // namespace vadarovozu
