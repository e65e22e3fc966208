#include "net/FrameSender.h"

#include "core/SimException.h"
#include "tcpip/src/core/pbuf.h"

namespace vadarovozu {

FrameSender::FrameSender(PushSourceSync& block, t_port_number output)
    : m_block(block), m_output(output), m_word(frame_word::kWidth) {}

void FrameSender::enqueue(const pbuf* frame) {
    const uint16_t length = frame->tot_len;
    if (length > kMaxFrameLength) VELSIM_THROW("Ethernet TX packet length exceeds MTU.");
    if (length == 0) return;
    std::vector<uint8_t> bytes;
    if (!m_spare.empty()) {
        bytes.swap(m_spare.back());
        m_spare.pop_back();
    }
    bytes.resize(length);
    pbuf_copy_partial(frame, bytes.data(), length, 0);
    m_queue.push_back(std::move(bytes));
    m_queuedBytes += length;
}

bool FrameSender::runCycle(std::optional<FrameWord>& upstream) {
    // A word that neither starts an upstream frame nor belongs to the one under way would claim the link for the rest
    // of a frame that never comes, and the stack's frames would wait for good.
    const bool dropped = upstream && !upstream->start && m_current != Source::kUpstream;
    if (dropped) upstream.reset();
    if (m_block.isPushOutputStalled(m_output)) return dropped;
    Source next = m_current;
    if (next == Source::kNone) {
        const bool stackWaits = !m_queue.empty();
        if (stackWaits && upstream) {
            next = m_last == Source::kStack ? Source::kUpstream : Source::kStack;
        } else if (stackWaits) {
            next = Source::kStack;
        } else if (upstream) {
            next = Source::kUpstream;
        } else {
            return dropped;
        }
    }
    if (next == Source::kStack) {
        sendFromStack();
        return true;
    }
    // The rest of an upstream frame may not have come yet; the stack's frames wait for it.
    if (!upstream) return dropped;
    upstream->into(m_word);
    m_block.pushOutput(m_output, m_word);
    m_current = upstream->end ? Source::kNone : Source::kUpstream;
    m_last = Source::kUpstream;
    upstream.reset();
    return true;
}

void FrameSender::sendFromStack() {
    std::vector<uint8_t>& frame = m_queue.front();
    const FrameWord word = FrameWord::from(frame.data(), static_cast<int>(frame.size()), m_headPosition);
    word.into(m_word);
    m_block.pushOutput(m_output, m_word);

    m_queuedBytes -= word.count;
    m_last = Source::kStack;
    if (word.end) {
        m_spare.push_back(std::move(frame));
        m_queue.pop_front();
        m_headPosition = 0;
        m_current = Source::kNone;
    } else {
        m_headPosition += word.count;
        m_current = Source::kStack;
    }
}

void FrameSender::reset() {
    while (!m_queue.empty()) {
        m_spare.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
    }
    m_queuedBytes = 0;
    m_headPosition = 0;
    // An upstream frame under way is cut here too: the rest of its words come without a start, and are dropped.
    m_current = Source::kNone;
}

}  // namespace vadarovozu
