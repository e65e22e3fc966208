/*
 * Plays an application on the TCP/IP stack, which opens connections, acts on them as the script
 * says and checks what it receives. A block carries its user as the callback argument and is
 * looked up by it whenever needed, since the stack may free it at any time. open() prepares a
 * block and adopt() registers the callbacks. Those for data, sent bytes and polling end in
 * react(), which behaves by the current mood. The next expected sequence number and the count of
 * unconsumed bytes link receiving to checking and consuming.
 */
#include "tests/fuzz/StackUser.h"

#include <algorithm>

#include "tests/fuzz/Oracle.h"

namespace vadarovozu::test {
namespace {

void write(tcp_pcb* pcb, uint16_t length, uint8_t flags) {
    // Sends the stream's bytes for the position where they will be queued, which is what the check
    // of sent frames relies on. A refused write does no harm to that, as the next one starts from
    // the block's position again.
    tcp_write(pcb, streamAt(pcb->snd_buffered, length).data(), length, flags);
}

void writeAsScripted(Script& script, tcp_pcb* pcb) {
    const auto length = script.mostlyOneOf<uint16_t>({1460, 1, 8, 100, 536, 3000, pcb->snd_buf});
    // A zero byte asks for a copy. Writing without one is possible too, because the stream's bytes
    // stay in place.
    const uint8_t flags = script.byte() ^ TCP_WRITE_FLAG_COPY;
    for (int times = script.oneOf({1, 2, 20}); times > 0; --times) write(pcb, length, flags);
    if (!script.flag()) tcp_output(pcb);
}

void changeOptions(Script& script, tcp_pcb* pcb) {
    pcb->flags ^= script.byte() & TF_NAGLE_OFF;
    pcb->sock_options ^= script.byte() & (SOF_KEEPALIVE | SOF_REUSEADDR);
    pcb->keep_idle = script.oneOf({kTcpKeepIdleMs, 1000U});
}

}  // namespace

tcp_pcb* StackUser::block() const {
    return tcp_find([this](const tcp_pcb& pcb) { return pcb.arg == this; });
}

bool StackUser::open(Script& script, netif* interface) {
    tcp_pcb* pcb = block() ? nullptr : tcp_new();
    if (!pcb) return false;
    m_closed = m_sawEnd = false;
    m_reading = true;
    m_unconsumed = 0;
    pcb->netif = script.flag() ? nullptr : interface;
    tcp_arg(pcb, this);

    if (tcp_bind(pcb, script.flag() ? &interface->ip_addr : nullptr, m_port) == ERR_OK) {
        if (script.flag()) {
            adopt(pcb);
            if (tcp_connect(pcb, &m_peer, kPeerPort, onEstablished) == ERR_OK) return true;
        } else if (tcp_pcb* listener = tcp_listen_with_backlog(pcb, 1)) {
            // The listener has replaced the block passed in, which must not be used on this path
            // any more.
            tcp_accept(listener, onEstablished);
            return true;
        }
    }
    // Reached when binding, connecting or listening failed, with the block still the user's to
    // close.
    tcp_close(pcb);
    return false;
}

void StackUser::act(Script& script) {
    const int action = script.byte() % 9;
    if (action == 1) {
        m_mood = script.oneOf(
            {Mood::kConsume, Mood::kHoard, Mood::kRefuse, Mood::kWrite, Mood::kClose, Mood::kAbort, Mood::kThrow});
        return;
    }
    tcp_pcb* pcb = block();
    if (!pcb || m_closed) return;
    if (pcb->state == LISTEN) return close(pcb);
    switch (action) {
        case 2: return consume(pcb, script.mostlyOneOf<uint16_t>({UINT16_MAX, 1, 1460}));
        case 3: return close(pcb);
        case 4: return shutDown(script, pcb);
        case 5: return tcp_abandon(pcb, !script.flag());
        case 6: return changeOptions(script, pcb);
        default: return writeAsScripted(script, pcb);
    }
}

// Loops because a listener and a connection it accepted can both carry this user.
void StackUser::finish() {
    while (tcp_pcb* pcb = block()) pcb->state == LISTEN ? close(pcb) : tcp_abort(pcb);
}

err_t StackUser::onEstablished(void* arg, tcp_pcb* pcb, err_t) {
    of(arg).adopt(pcb);
    of(arg).m_nextSeq = pcb->rcv_nxt;
    return of(arg).react(pcb);
}

err_t StackUser::onReceive(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
    StackUser& user = of(arg);
    user.checkReceived(pcb, p);
    if (!p) {
        // A refused buffer is neither counted nor freed: it stays the stack's, which offers it
        // again later.
        user.m_sawEnd = true;
    } else if (user.m_mood != Mood::kRefuse) {
        user.m_nextSeq += p->tot_len;
        user.m_unconsumed += p->tot_len;
        pbuf_free(p);
    }
    return user.react(pcb);
}

void StackUser::adopt(tcp_pcb* pcb) {
    tcp_recv(pcb, onReceive);
    tcp_sent(pcb, [](void* arg, tcp_pcb* self, uint16_t) { return of(arg).react(self); });
    const tcp_poll_fn onPoll = [](void* arg, tcp_pcb* self) { return of(arg).react(self); };
    tcp_poll(pcb, onPoll, 2);
    // The stack has already freed the block when it reports an error, so only the flag is set.
    tcp_err(pcb, [](void* arg, err_t) { of(arg).m_closed = true; });
}

void StackUser::checkReceived(const tcp_pcb* pcb, const pbuf* p) {
    require(!m_sawEnd, "nothing follows the end of a stream");
    // The peer's FIN takes one sequence number: after data up to 1999, m_nextSeq is 2000 and
    // rcv_nxt 2001.
    if (!p) return require(!m_reading || pcb->rcv_nxt == m_nextSeq + 1, "the end comes after all data");
    const Bytes data = checkedBytesOf(p);
    require(m_reading && !data.empty(), "only data that is wanted is delivered");
    require(!m_trustsData || std::ranges::equal(data, streamAt(m_nextSeq, p->tot_len)),
            "data arrives once and in order");
}

err_t StackUser::react(tcp_pcb* pcb) {
    if (m_mood == Mood::kRefuse) return ERR_MEM;
    if (m_mood == Mood::kThrow) throw CallbackFailure{};
    if (m_closed || m_mood == Mood::kHoard) return ERR_OK;
    if (m_mood == Mood::kAbort) {
        tcp_abort(pcb);
        // Tells the stack that the block is gone, so that it does not touch it after the callback.
        return ERR_ABRT;
    }
    consume(pcb, UINT16_MAX);
    if (m_mood == Mood::kWrite) write(pcb, 700, TCP_WRITE_FLAG_COPY);
    if (m_mood == Mood::kClose) close(pcb);
    return ERR_OK;
}

void StackUser::consume(tcp_pcb* pcb, uint16_t most) {
    // Never reports more than was received: with 3000 bytes waiting and a limit of 1460, 1540
    // remain.
    const uint16_t length = std::min(most, m_unconsumed);
    m_unconsumed -= length;
    if (length > 0) tcp_recved(pcb, length);
}

void StackUser::close(tcp_pcb* pcb) {
    m_reading = false;
    // If closing fails, the user counts as open and can try again, but wants no more data.
    m_closed = tcp_close(pcb) == ERR_OK;
}

void StackUser::shutDown(Script& script, tcp_pcb* pcb) {
    const bool receiveSide = script.flag();
    m_reading &= !receiveSide;
    tcp_shutdown(pcb, receiveSide, !script.flag());
}

}  // namespace vadarovozu::test
