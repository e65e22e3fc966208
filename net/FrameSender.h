#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "core/PushSync.h"
#include "net/FrameWord.h"

namespace vadarovozu {

struct pbuf;

/// What leaves on the network side: the frames that the stack sends, queued as they come, and the words passed on
/// from the upstream MAC user. The two take turns a whole frame at a time, one word per cycle. An upstream word that
/// neither starts a frame nor continues the upstream frame under way is dropped.
///
/// The stack's frames may be queued from any thread that holds the stack's lock.
class FrameSender {
public:
    static constexpr int kMaxFrameLength = 9000;
    /// The network input stalls while more bytes than this wait to be sent.
    static constexpr int kCongestionThreshold = 134999;

    FrameSender(PushSourceSync& block, t_port_number output);

    /// Throws "Ethernet TX packet length exceeds MTU." for a frame above 9000 bytes, before it copies a byte.
    void enqueue(const pbuf* frame);

    bool isCongested() const { return m_queuedBytes > kCongestionThreshold; }

    /// Sends a word of the stack's frames or `upstream`, which is then cleared. Returns whether a word left or was
    /// dropped.
    bool runCycle(std::optional<FrameWord>& upstream);

    /// Drops the stack's frames, and gives up an upstream frame under way: the rest of it is dropped as it comes.
    void reset();

private:
    enum class Source { kNone, kStack, kUpstream };

    void sendFromStack();

    PushSourceSync& m_block;
    const t_port_number m_output;
    std::deque<std::vector<uint8_t>> m_queue;
    std::vector<std::vector<uint8_t>> m_spare;  ///< Buffers of sent frames, for the next ones.
    std::atomic<int> m_queuedBytes = 0;         ///< Read without the stack's lock, to stall the network input.
    int m_headPosition = 0;
    Source m_current = Source::kNone;  ///< Whose frame is under way.
    Source m_last = Source::kUpstream;
    Data m_word;
};

}  // namespace vadarovozu
