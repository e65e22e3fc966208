// Plays a hostile network, a clock and some careless users against the TCP/IP stack.
//
// Segments are aimed by looking into the connection's block, and checksums are repaired after any tampering, so that
// a few random bytes get as far as a peer could that knows everything.

#include <algorithm>
#include <array>
#include <utility>

#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/mem.h"
#include "tests/fuzz/Oracle.h"
#include "tests/fuzz/StackUser.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

constexpr ip_addr_t kUs = ip_addr_of(10, 0, 0, 1);
constexpr uint16_t kLongestData = 9000;
constexpr size_t kMostSteps = 300;

/// Keeps the stack short of memory.
class MemoryHog {
public:
    MemoryHog() = default;
    MemoryHog(const MemoryHog&) = delete;
    MemoryHog& operator=(const MemoryHog&) = delete;
    ~MemoryHog() { release(); }

    // Sets the reserve aside first, then takes blocks of ever smaller size until not even one byte
    // can be had. Freeing the reserve last leaves roughly the spared amount, in one piece.
    void takeHeapBut(uint16_t spared) {
        void* reserve = mem_malloc(spared);
        for (uint16_t size = kHeapSize; size > 0; size /= 2) {
            while (void* block = mem_malloc(size)) m_blocks.push_back(block);
        }
        mem_free(reserve);
    }

    void takePoolBut(memp_t pool, size_t spared) {
        const size_t before = m_elements.size();
        while (void* element = memp_malloc(pool)) m_elements.emplace_back(pool, element);
        // Only elements taken by this call are given back, even if fewer were free than are to be
        // spared. With 2 held before, 10 taken and 3 spared, 9 stay held. They are the last in the
        // list, so those of earlier calls are not touched.
        releaseElements(m_elements.size() - std::min(spared, m_elements.size() - before));
    }

    void release() {
        // The list is emptied by the exchange, so a later release or the destructor does not free
        // the same blocks again.
        for (void* block : std::exchange(m_blocks, {})) mem_free(block);
        releaseElements(0);
    }

private:
    void releaseElements(size_t kept) {
        for (; m_elements.size() > kept; m_elements.pop_back()) {
            memp_free(m_elements.back().first, m_elements.back().second);
        }
    }

    std::vector<void*> m_blocks;
    std::vector<std::pair<memp_t, void*>> m_elements;
};

/// One input's run, from an idle stack to an idle stack.
class Scenario {
public:
    explicit Scenario(ByteView input) : m_script(input) {
        m_port.onSend = checkSentFrame;
        // The first two users share this peer address. The third user's peer is not entered.
        m_port.addNeighbour(m_users[0].peer());
        // Sequence numbers advance by the tick count. Steering them makes a run independent of those before it.
        tcp_ticks = 0;
        // With ticks at zero, the call tells the current number without moving it. If that is 5000
        // and 1000 is wanted, the ticks become -4000 modulo 2^32, and the next call lands on 1000.
        tcp_ticks = anyFirstSeq() - tcp_next_iss();
        tcp_next_iss();
        // From the last of these values the tick count wraps to zero after four ticks, so timers
        // meet the wrap within a run.
        tcp_ticks = m_script.oneOf({1U, 0U, UINT32_MAX - 3});
    }

    // The users' blocks are ended here, while the interface and the users that the stack's
    // callbacks refer to still exist.
    ~Scenario() {
        for (StackUser& user : m_users) user.finish();
    }

    void play() {
        for (size_t steps = 0; steps < kMostSteps && !m_script.ended(); ++steps) {
            try {
                step();
            } catch (const CallbackFailure&) {
                // The stack has to carry on as if the callback had returned.
            }
            // Runs after a step that threw as well, so a callback's failure may not leave a
            // block's counters out of step with its queues.
            for (const tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next) checkBlock(*pcb);
        }
    }

private:
    void step() {
        const uint8_t choice = m_script.byte();
        // The high four bits pick the user and the low four the action. High values up to 12 and
        // 15 give the first user, 13 the second and 14 the third: 0xD4 is a burst to the second.
        StackUser& user = m_users[std::max(choice / 16 - 12, 0) % m_users.size()];  // Mostly the first.
        switch (choice % 16) {
            case 0: return open(user);
            case 1:
            case 2:
            case 3: return user.act(m_script);
            case 4: return sendBurst(user);
            case 5: return sendMangled(user);
            case 6: return sendInFragments(user);
            case 7: return sendDelayed();
            case 8: return tick();
            case 9: return skipAhead(user);
            case 10: return disturb();
            default: return m_port.receive(frameOf(user, aimedSegment(user)));
        }
    }

    // The last three lie just before the points where sequence numbers wrap or change sign as
    // signed numbers, so that a short run crosses them.
    uint32_t anyFirstSeq() { return m_script.oneOf({1000U, UINT32_MAX - 2000, UINT32_MAX, INT32_MAX - 2000U}); }

    void open(StackUser& user) {
        // Bytes above 200 leave the handshake undone, so later steps meet a block that still
        // listens or waits for its answer.
        if (!user.open(m_script, &m_port) || m_script.byte() > 200) return;
        const auto mss = m_script.mostlyOneOf<uint16_t>({1460, 536, 100, 1});
        // The option is kind 2 with length 4, and the size follows in two bytes: 1460 gives 2, 4,
        // 5, 180.
        TcpFields segment{.seq = anyFirstSeq(), .flags = kSyn, .window = anyWindow(), .options = {2, 4}};
        appendNumber(segment.options, mss, 2);
        if (user.block()->state == LISTEN) {
            m_port.receive(frameOf(user, segment));
            if (!user.block()) return;
            segment = {.seq = segment.seq + 1, .window = segment.window};
        }
        // For a user that connects, this turns the SYN into a SYN and ACK. For one that listens,
        // it makes the segment that ends the handshake.
        segment.flags |= kAck;
        segment.ack = user.block()->snd_nxt;
        m_port.receive(frameOf(user, segment));
    }

    uint16_t anyWindow() { return m_script.mostlyOneOf<uint16_t>({5840, 65535, 0, 1, 1000}); }

    /// A segment whose numbers lie near those that matter to the user's block.
    TcpFields aimedSegment(const StackUser& user) {
        const tcp_pcb pcb = user.block() ? *user.block() : tcp_pcb{};
        TcpFields segment;
        segment.flags = m_script.mostlyOneOf<uint8_t>(
            {kAck, kAck, kAck, kAck | kPsh, kAck | kFin, kAck | kFin, kSyn, kSyn | kAck, kAck | kRst});
        const auto length = m_script.mostlyOneOf<uint16_t>({0, 0, 1, 100, 1460, 2920, pcb.rcv_wnd});
        // Repeated values weigh the draw: two of four are exactly the next byte expected. The
        // third is the first number beyond the window, and the last is as far ahead as a signed
        // comparison can tell.
        segment.seq = m_script.oneOf({pcb.rcv_nxt, pcb.rcv_nxt, pcb.rcv_nxt + pcb.rcv_wnd, pcb.rcv_nxt + INT32_MAX});
        segment.seq += m_script.mostlyOneOf<int16_t>({0, 0, 0, 1, -1, 50, 100, -100, 200, 1460, -1460, 2920});
        segment.ack = m_script.oneOf(
            {pcb.lastack, pcb.snd_nxt, pcb.snd_buffered, pcb.lastack + pcb.mss, pcb.snd_nxt + INT32_MAX});
        segment.ack += m_script.mostlyOneOf<int16_t>({0, 0, 0, 0, 1, -1});
        segment.window = m_script.flag() ? anyWindow() : pcb.snd_wnd;
        segment.options = m_script.bytes(m_script.oneOf({0, 0, 0, 0, 0, 4, 8, 40}));
        // Comes last, because the data depends on the final sequence number and on the SYN flag.
        fill(segment, length % kLongestData);
        return segment;
    }

    static void fill(TcpFields& segment, size_t length) {
        // A SYN takes a sequence number itself: at 1000 its data starts with the stream's byte
        // 1001.
        const uint32_t first = segment.seq + ((segment.flags & kSyn) != 0 ? 1 : 0);
        const ByteView data = streamAt(first, static_cast<uint16_t>(length));
        segment.data.assign(data.begin(), data.end());
    }

    Bytes segmentOf(const StackUser& user, TcpFields fields) const {
        fields.srcPort = StackUser::kPeerPort;
        fields.destPort = user.port();
        return tcpSegment(user.peer(), m_port.ip_addr, fields);
    }

    Bytes frameOf(const StackUser& user, const TcpFields& fields) const {
        return ipFrame({.src = user.peer(), .dest = m_port.ip_addr}, segmentOf(user, fields));
    }

    /// Duplicates, a run of data, or a run with gaps.
    void sendBurst(const StackUser& user) {
        TcpFields segment = aimedSegment(user);
        // Factor 0 repeats the segment, 1 continues it and 2 skips as much as it sends: 100 bytes
        // at 1000 are followed by 1200, and 1100 to 1199 are missing.
        const auto stride = static_cast<uint32_t>(segment.data.size() * m_script.oneOf({0, 1, 2}));
        for (int count = m_script.oneOf({3, 5, 20}); count > 0; --count) {
            m_port.receive(frameOf(user, segment));
            segment.seq += stride;
            fill(segment, segment.data.size());
        }
    }

    /// Overwrites a few bytes near the front, where the headers are, and may cut off the end.
    void mangle(Bytes& bytes, size_t headerLength) {
        for (int count = m_script.byte() % 4; count > 0; --count) {
            const size_t position = m_script.byte() % std::min(bytes.size(), headerLength);
            bytes[position] = m_script.byte();
        }
        if (m_script.flag()) bytes.resize(std::min<size_t>(bytes.size(), m_script.byte()));
    }

    void sendMangled(const StackUser& user) {
        // A forged port or address may hit any user's connection, so no user may compare its data
        // with the stream from here on.
        for (StackUser& each : m_users) each.distrustData();
        Bytes segment = segmentOf(user, aimedSegment(user));
        mangle(segment, 28);
        // Repairs follow the damage at each layer, or the checksum would reject nearly all of it
        // before the code behind is reached.
        repairTcpChecksum(user.peer(), m_port.ip_addr, segment);

        const Bytes options(m_script.oneOf({0, 0, 4, 40}));
        Bytes packet = ipPacket({.src = user.peer(), .dest = m_port.ip_addr, .options = options}, segment);
        mangle(packet, 20);
        if (m_script.byte() < 250) repairIpChecksum(packet);

        Bytes frame = ethernetFrame(ethzero, macOf(user.peer()), packet);
        if (m_script.byte() > 240) mangle(frame, 14);
        m_port.receive(frame, m_script.byte());
    }

    /// Some fragments are sent at once and some later. They may overlap, and lie about being the last.
    void sendInFragments(const StackUser& user) {
        const Bytes segment = segmentOf(user, aimedSegment(user));
        IpFields fields{.src = user.peer(), .dest = m_port.ip_addr, .id = ++m_datagrams};
        // The count also ends the loop when lengths of zero keep the offset from moving.
        for (int count = 0; count < 12 && fields.offset < segment.size(); ++count) {
            const size_t rest = segment.size() - fields.offset;
            const size_t length = std::min(rest, m_script.oneOf<size_t>({1480, 8, 16, 24, 64, 512, 0, kLongestData}));
            const uint8_t fate = m_script.byte();
            // A fate above 240 inverts the flag, so a middle fragment claims to be the last or the
            // last promises more.
            fields.more = (length < rest) != (fate > 240);
            Bytes frame = ipFrame(fields, ByteView(segment).subspan(fields.offset, length));
            fate % 2 == 0 ? m_port.receive(frame) : m_delayed.push_back(std::move(frame));
            const size_t overlap = fate % 32 > 29 ? std::min<size_t>(length, 8) : 0;
            // Offsets are counted in units of eight bytes, so the next one is rounded up: 24 bytes
            // with an overlap of 8 advance by 16.
            fields.offset = static_cast<uint16_t>(fields.offset + (length - overlap + 7) / 8 * 8);
        }
    }

    void sendDelayed() {
        // The fragment stays in the list, so it can arrive again. A byte of 0 picks the newest.
        if (!m_delayed.empty()) m_port.receive(m_delayed[m_delayed.size() - 1 - m_script.byte() % m_delayed.size()]);
    }

    void tick() {
        const uint8_t timers = m_script.byte();
        if (timers % 8 == 7) ip_reass_tmr();
        if (timers % 16 == 15) etharp_tmr();
        for (int count = m_script.oneOf({0, 1, 1, 7}); count > 0; --count) tcp_slowtmr();
        tcp_fasttmr();
    }

    /// Spares the run the thousands of ticks until a connection's timers have something to do.
    void skipAhead(const StackUser& user) {
        tcp_ticks += m_script.oneOf({0U, 40U, 240U, 20000U});
        for (int count = m_script.oneOf({1, 2, 13}); count > 0; --count) {
            // Looked up anew in each round, since the timer may have freed the block in the round
            // before.
            tcp_pcb* pcb = user.block();
            // One short of the timeout, so that the tick below makes the retransmission due.
            if (pcb && pcb->unacked) pcb->rtime = static_cast<int16_t>(pcb->rto - 1);
            if (pcb && pcb->persist_backoff > 0) pcb->persist_cnt = tcp_persist_backoff.back();
            tcp_slowtmr();
        }
    }

    void disturb() {
        switch (m_script.byte() % 8) {
            case 0: return m_hog.takeHeapBut(m_script.mostlyOneOf<uint16_t>({0, 100, 2000}));
            case 1:
            case 2: {
                const memp_t pool = m_script.oneOf({MEMP_TCP_SEG, MEMP_TCP_PCB, MEMP_TCP_PCB_LISTEN, MEMP_REASSDATA,
                                                    MEMP_FRAG_PBUF, MEMP_PBUF, MEMP_PBUF_POOL});
                return m_hog.takePoolBut(pool, m_script.byte() % 4);
            }
            case 3: m_port.mtu = m_script.oneOf<uint16_t>({1500, 9000, 576, 68, 0}); return;
            case 4: return netif_is_up(&m_port) ? netif_set_down(&m_port) : netif_set_up(&m_port);
            case 5: {
                // Frames are built with the interface's current address, so the peers follow a
                // change.
                const ip_addr_t address = m_script.oneOf({kUs, ip_addr_of(10, 0, 0, 9)});
                return netif_set_ipaddr(&m_port, &address);
            }
            default: return m_hog.release();
        }
    }

    Script m_script;
    TestInterface m_port{kUs};
    MemoryHog m_hog;
    std::array<StackUser, 3> m_users{
        {{1000, ip_addr_of(10, 0, 0, 2)}, {1001, ip_addr_of(10, 0, 0, 2)}, {1002, ip_addr_of(10, 0, 0, 3)}}};
    std::vector<Bytes> m_delayed;
    uint16_t m_datagrams = 0;
};

}  // namespace
}  // namespace vadarovozu::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vadarovozu::test;
    // The scenario is a temporary, destroyed at the end of this statement. Its users have then
    // ended their blocks and the hog has returned its memory, as the check below needs.
    Scenario({data, size}).play();
    forgetNeighboursAndFragments();
    require(memoryInUse().empty(), "nothing stays in the heap or in a pool");
    return 0;
}
