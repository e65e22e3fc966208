#pragma once

#include <cstdint>
#include <string>

#include "core/DynamicVarUInt.h"
#include "core/PullSync.h"
#include "core/PushSync.h"
#include "memory/CheckBitLayout.h"
#include "memory/MemoryControlGroup.h"
#include "memory/MemoryControllerPro.h"
#include "memory/MemoryControllerStreams.h"

// The blocks through which a kernel reaches a memory controller, one per kernel port. `setup` makes the group and the
// stream that the proxy needs, registers the kernel's port under the stream's name and connects an inner port to the
// stream, so that the design's graph is whole. Words do not travel over that inner link: the proxies call the stream
// or the group when the kernel pushes or pulls. Every setup of a controller comes before its `streamsFinalise`.
//
// The data proxies convert between the kernel's width and the bus width. Where the configuration has check bits, each
// chunk of a bus word carries kernel bits below its check bits, which are written as 0 and dropped when read; no check
// value is worked out. Without check bits a narrower kernel word sits in the low bits of the bus word.

namespace vadarovozu {

/// A kernel's command words, for one group.
///
/// The kernel is stalled while any stream of the group has a full command queue. Another producer of the group can
/// fill a queue after that was sampled; a command that then finds no room waits in the proxy, which stalls the kernel
/// and retries in each of its cycles.
class MemoryProxyCommandSinkSync : public PushSinkSync, public PushSourceSync {
public:
    explicit MemoryProxyCommandSinkSync(const std::string& name);
    /// Takes the group's command stream, which must exist, and registers no port.
    MemoryProxyCommandSinkSync(const std::string& name, const std::string& streamName, MemoryControllerPro* controller);

    /// Makes the group if the controller has none of that name.
    void setup(const std::string& name, MemoryControllerPro* controller);

    bool isPushInputStalled(t_port_number) const override { return m_waiting || m_group->isCommandInputStalled(); }
    void pushInput(t_port_number, const Data& word) override;
    /// A command that waits is dropped.
    void reset() override { m_waiting = false; }
    bool runCycle() override;

private:
    MemoryControllerPro* m_controller = nullptr;
    MemoryControlGroupPtr m_group;
    FifoCommandStreamPtr m_commandStream;
    std::string m_name;
    Data m_waitingCommand;
    bool m_waiting = false;
};

/// A kernel's words for a write stream.
class MemoryProxyPushSinkSync : public PushSinkSync, public PushSourceSync {
public:
    explicit MemoryProxyPushSinkSync(const std::string& name);
    /// Takes the write stream of that name, which must exist, and registers no port: `setup` then uses that stream.
    MemoryProxyPushSinkSync(const std::string& name, const std::string& streamName, MemoryControllerPro* controller);

    /// Adds a write stream of that name to the group, made if needed, for kernel words of `width` bits. Throws for a
    /// kernel wider than the bus, and for a configuration whose chunks cannot carry the kernel's bits.
    void setup(const std::string& name, MemoryControllerPro* controller, const std::string& commandChannelName,
               uint32_t width);

    bool isPushInputStalled(t_port_number) const override { return m_stream->isPushInputStalled(m_streamPort); }
    void pushInput(t_port_number, const Data& word) override;
    void reset() override {}
    bool runCycle() override { return false; }

private:
    enum class Path { through, masked, laidOut };

    MemoryControllerPro* m_controller = nullptr;
    FifoInputStreamPtr m_stream;
    std::string m_name;
    t_port_number m_streamPort = 0;
    uint32_t m_busWidth = 0;
    int32_t m_widthDifference = 0;
    uint32_t m_chunkCount = 0;
    uint32_t m_chunkWidth = 0;
    uint32_t m_checkBits = 0;
    uint32_t m_dataBits = 0;
    Path m_path = Path::through;
    CheckBitLayout m_layout;
    Data m_dataMask;  // The data bits of every chunk, for a kernel as wide as the bus.
    Data m_busWord;   // Kept between words, so that a busy stream allocates nothing.
};

/// A read stream's words, for a kernel.
class MemoryProxyPullSourceSync : public PullSourceSync, public PullSinkSync {
public:
    explicit MemoryProxyPullSourceSync(std::string name);
    /// Takes the read stream of that name, which must exist, and registers no port: `setup` then uses that stream.
    MemoryProxyPullSourceSync(const std::string& name, const std::string& streamName, MemoryControllerPro* controller);

    /// Adds a read stream of that name to the group, made if needed, for kernel words of `width` bits. Throws for a
    /// kernel wider than the bus, and for a configuration whose chunks cannot carry the kernel's bits. The chunks are
    /// those that a write proxy of the same width lays out.
    void setup(const std::string& name, MemoryControllerPro* controller, const std::string& commandChannelName,
               uint32_t width);

    /// Valid until the next call.
    const Data& peekOutput(t_port_number) const override;
    void pullOutput(t_port_number) override { m_stream->pullOutput(m_streamPort); }
    bool isPullOutputEmpty(t_port_number) const override { return m_stream->isPullOutputEmpty(m_streamPort); }
    bool isPullOutputDone(t_port_number) const override { return m_stream->isPullOutputDone(m_streamPort); }
    void reset() override {}
    bool runCycle() override { return false; }

private:
    MemoryControllerPro* m_controller = nullptr;
    FifoOutputStreamPtr m_stream;
    std::string m_name;
    t_port_number m_streamPort = 0;
    uint32_t m_kernelWidth = 0;
    int32_t m_widthDifference = 0;
    uint32_t m_chunkCount = 0;
    uint32_t m_chunkWidth = 0;
    uint32_t m_dataBits = 0;
    bool m_laidOut = false;
    CheckBitLayout m_layout;
    mutable Data m_result;  // Each proxy has its own, so that proxies of different widths do not share it.
};

}  // namespace vadarovozu
