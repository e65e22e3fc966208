#include "tests/tcpip/TcpTimeline.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace vadarovozu::test {
namespace {

constexpr uint32_t kPeerSyn = 0xFFFFFF80;
constexpr uint32_t kOurFirstSequence = 0xFFFFFE00;
constexpr std::pair<char, uint8_t> kFlagLetters[] = {{'S', kSyn}, {'F', kFin}, {'R', kRst}, {'P', kPsh}, {'.', kAck}};

/// What either side sends, from sequence number 1 on.
ByteView stream(size_t offset, size_t size) {
    static const Bytes bytes = noise(1 << 16);
    return ByteView(bytes).subspan(offset, size);
}

/// Each first sequence number is the one before plus the tick count, which is how to steer them.
void setNextSequenceNumber(uint32_t number) {
    tcp_ticks = 0;
    tcp_ticks = number - tcp_next_iss();
    tcp_next_iss();
    tcp_ticks = 0;
}

void expectSoundChain(const pbuf* p) {
    EXPECT_EQ(p->ref, 1);
    for (; p; p = p->next) EXPECT_EQ(p->tot_len, p->len + (p->next ? p->next->tot_len : 0));
}

uint16_t tcp_pcb::*wordField(const std::string& name) {
    static const std::map<std::string, uint16_t tcp_pcb::*> fields{{"cwnd", &tcp_pcb::cwnd},
                                                                   {"ssthresh", &tcp_pcb::ssthresh},
                                                                   {"mss", &tcp_pcb::mss},
                                                                   {"snd_wnd", &tcp_pcb::snd_wnd},
                                                                   {"snd_buf", &tcp_pcb::snd_buf},
                                                                   {"rcv_wnd", &tcp_pcb::rcv_wnd},
                                                                   {"snd_queuelen", &tcp_pcb::snd_queuelen}};
    return fields.at(name);
}

}  // namespace

class TcpTimeline::Words : public std::vector<std::string> {
public:
    explicit Words(const std::string& line) {
        std::istringstream in(line);
        assign(std::istream_iterator<std::string>(in), {});
    }

    bool has(const std::string& word) const { return std::ranges::find(*this, word) != end(); }
    std::string after(const std::string& key) const { return has(key) ? *++std::ranges::find(*this, key) : ""; }

    template <typename T>
    T numberAfter(const std::string& key, T otherwise = 0) const {
        return has(key) ? static_cast<T>(std::stoll(after(key))) : otherwise;
    }
};

TcpTimeline::TcpTimeline() {
    m_wire.addNeighbour(kPeerAddress);
    m_wire.onSend = [this](const pbuf* frame) { onFrame(frame, false); };
    m_routed.onSend = [this](const pbuf* frame) { onFrame(frame, true); };
    startOver();
}

TcpTimeline::~TcpTimeline() {
    startOver();
}

void TcpTimeline::startOver() {
    expectQuiet("at the end");
    EXPECT_EQ(memoryBeyondTheBlocks(), "");
    closeAllConnections();
    EXPECT_EQ(memoryInUse(), "");
    m_pcb = nullptr;
    m_reactions.clear();
    m_written = m_taken = 0;
    m_ourSyn = kOurFirstSequence;
    setNextSequenceNumber(kOurFirstSequence);
}

void TcpTimeline::establish(uint16_t peerWindow) {
    const std::string window = std::to_string(peerWindow);
    startOver();
    play("listen \n < S 0 mss 1000 win " + window + "\n > S. 0 ack 1 mss 1460");
    play("< . 1 ack 1 win " + window + "\n ! accept");
}

void TcpTimeline::when(const std::string& event, std::function<err_t()> reaction) {
    m_reactions[event] = std::move(reaction);
}

void TcpTimeline::play(const std::string& timeline) {
    std::istringstream lines(timeline);
    int number = 0;
    // What follows the first surprise would only bury it.
    for (std::string line; !HasFailure() && std::getline(lines >> std::ws, line);) {
        line.erase(line.find_last_not_of(' ') + 1);
        SCOPED_TRACE("step " + std::to_string(++number) + ": " + line);
        step(line);
    }
    expectQuiet("after the timeline");
}

void TcpTimeline::step(const std::string& line) {
    if (line[0] == '>' || line[0] == '!') return expectEvent(line);
    expectQuiet("before this step");
    const Words words(line);
    if (line[0] == '=') return expectField(words);
    if (line[0] == '<') return receive(peerSegment(line.substr(1)));
    EXPECT_EQ(int{act(words)}, words.numberAfter<int>("fails"));
}

void TcpTimeline::expectEvent(const std::string& expected) {
    ASSERT_FALSE(m_events.empty()) << "nothing happened";
    std::string actual = m_events.front();
    m_events.pop_front();
    if (expected.find(" win ") == std::string::npos) actual = actual.substr(0, actual.find(" win "));
    EXPECT_EQ(actual, expected);
}

void TcpTimeline::expectQuiet(const std::string& moment) {
    if (!HasFailure() && !m_events.empty()) ADD_FAILURE() << "unexpected " << moment << ": " << m_events.front();
    m_events.clear();
}

void TcpTimeline::expectField(const Words& words) {
    const bool exists = tcp_find([this](const tcp_pcb& pcb) { return &pcb == m_pcb; }) != nullptr;
    const std::string& name = words.at(1);
    ASSERT_EQ(exists, name != "gone");
    if (!exists) return;
    const std::string actual = name == "state" ? tcp_debug_state_str(m_pcb->state)
                               : name == "rto" ? std::to_string(m_pcb->rto)
                                               : std::to_string(m_pcb->*wordField(name));
    EXPECT_EQ(actual, words.at(2));
}

err_t TcpTimeline::act(const Words& words) {
    const std::string& verb = words.front();
    if (verb == "write") return write(words);
    if (verb == "output") return tcp_output(m_pcb);
    if (verb == "close") return tcp_close(m_pcb);
    if (verb == "shutdown") return tcp_shutdown(m_pcb, words.has("rx"), words.has("tx"));
    if (verb == "connect") {
        newBlock();
        watch(m_pcb);
        return tcp_connect(m_pcb, &kPeerAddress, kPeerPort, [](void* self, tcp_pcb*, err_t) {
            return static_cast<TcpTimeline*>(self)->onEvent("connected");
        });
    }
    const std::map<std::string, std::function<void()>> others{
        {"listen",
         [&] {
             newBlock();
             m_pcb = tcp_listen_with_backlog(m_pcb, 1);
             tcp_accept(m_pcb, [](void* self, tcp_pcb* pcb, err_t) {
                 static_cast<TcpTimeline*>(self)->watch(pcb);
                 return static_cast<TcpTimeline*>(self)->onEvent("accept");
             });
         }},
        {"read", [&] { tcp_recved(m_pcb, words.numberAfter<uint16_t>(verb)); }},
        {"abort", [&] { tcp_abort(m_pcb); }},
        {"refuse", [&] { when("recv", [] { return ERR_MEM; }); }},
        {"take", [&] { when("recv", nullptr); }},
        {"tick", [&] { tick(words.numberAfter<uint32_t>(verb)); }},
        {"fast", tcp_fasttmr},
        {"set", [&] { m_pcb->*wordField(words.at(1)) = words.numberAfter<uint16_t>(words.at(1)); }},
    };
    others.at(verb)();
    return ERR_OK;
}

err_t TcpTimeline::write(const Words& words) {
    const auto len = words.numberAfter<uint16_t>("write");
    const uint8_t flags =
        (words.has("borrow") ? 0 : TCP_WRITE_FLAG_COPY) | (words.has("more") ? TCP_WRITE_FLAG_MORE : 0);
    const err_t result = tcp_write(m_pcb, stream(m_written, len).data(), len, flags);
    if (result == ERR_OK) m_written += len;
    return result;
}

void TcpTimeline::tick(uint32_t count) {
    for (uint32_t done = 0; done < count; ++done) {
        if (!m_events.empty()) return expectQuiet("on tick " + std::to_string(done));
        tcp_slowtmr();
    }
}

Bytes TcpTimeline::peerSegment(const std::string& text) const {
    const Words words(text);
    const std::string& range = words.at(1);
    const auto start = static_cast<uint32_t>(std::stoll(range));
    TcpFields fields{.srcPort = words.numberAfter("port", kPeerPort),
                     .destPort = kOurPort,
                     .seq = kPeerSyn + start,
                     .ack = m_ourSyn + words.numberAfter<uint32_t>("ack"),
                     .window = words.numberAfter<uint16_t>("win", 8000)};
    for (const auto& [letter, flag] : kFlagLetters) {
        if (words.front().find(letter) != std::string::npos) fields.flags |= flag;
    }
    if (const size_t colon = range.find(':'); colon != std::string::npos) {
        const ByteView data = stream(std::max(start, 1U) - 1, std::stoul(range.substr(colon + 1)) - start);
        fields.data.assign(data.begin(), data.end());
    }
    if (words.has("mss")) appendNumber(fields.options, 0x02040000 | words.numberAfter<uint32_t>("mss"), 4);
    for (std::string hex = words.after("opts"); !hex.empty(); hex.erase(0, 2)) {
        fields.options.push_back(static_cast<uint8_t>(std::stoi(hex.substr(0, 2), nullptr, 16)));
    }
    return tcpSegment(kPeerAddress, kOurAddress, fields);
}

void TcpTimeline::receive(ByteView segment) {
    const bool wasListening = tcp_listen_pcbs != nullptr;
    m_wire.receive(ipFrame({.src = kPeerAddress, .dest = kOurAddress}, segment));
    if (wasListening && !tcp_listen_pcbs) m_pcb = tcp_active_pcbs;
}

void TcpTimeline::newBlock() {
    m_pcb = tcp_new();
    m_pcb->netif = &m_wire;
    tcp_arg(m_pcb, this);
    EXPECT_EQ(tcp_bind(m_pcb, nullptr, kOurPort), ERR_OK);
}

void TcpTimeline::watch(tcp_pcb* pcb) {
    tcp_recv(pcb, [](void* self, tcp_pcb*, pbuf* p, err_t) { return static_cast<TcpTimeline*>(self)->onData(p); });
    tcp_sent(pcb, [](void* self, tcp_pcb*, uint16_t len) {
        return static_cast<TcpTimeline*>(self)->onEvent("sent", " " + std::to_string(len));
    });
    tcp_err(pcb, [](void* self, err_t error) {
        static_cast<TcpTimeline*>(self)->onEvent("error", error == ERR_RST    ? " reset"
                                                          : error == ERR_ABRT ? " abort"
                                                                              : "");
    });
}

err_t TcpTimeline::onEvent(const std::string& name, const std::string& detail) {
    m_events.push_back("! " + name + detail);
    const std::function<err_t()> reaction = m_reactions[name];
    return reaction ? reaction() : ERR_OK;
}

err_t TcpTimeline::onData(pbuf* p) {
    if (!p) return onEvent("eof");
    PbufPtr data(p);
    expectSoundChain(p);
    EXPECT_TRUE(std::ranges::equal(bytesOf(p), stream(m_taken, p->tot_len))) << "wrong bytes at " << m_taken;
    m_taken += p->tot_len;
    const char* push = (p->flags & PBUF_FLAG_PUSH) != 0 ? " push" : "";
    const err_t result = onEvent("recv", " " + std::to_string(p->tot_len) + push);
    if (result != ERR_OK && result != ERR_ABRT) m_taken -= data.release()->tot_len;
    return result;
}

void TcpTimeline::onFrame(const pbuf* frame, bool routed) {
    const Bytes bytes = bytesOf(frame);
    const TcpFields fields = tcpFieldsOf(bytes);
    EXPECT_EQ(referenceTcpChecksum(kOurAddress, kPeerAddress, ByteView(bytes).subspan(14 + 20)), 0);
    if ((fields.flags & kSyn) != 0) m_ourSyn = fields.seq;
    const uint32_t start = fields.seq - m_ourSyn;

    std::ostringstream text;
    text << "> ";
    for (const auto& [letter, flag] : kFlagLetters) {
        if ((fields.flags & flag) != 0) text << letter;
    }
    text << ' ' << start;
    if (!fields.data.empty()) {
        text << ':' << start + fields.data.size();
        EXPECT_TRUE(std::ranges::equal(fields.data, stream(start - 1, fields.data.size()))) << "in " << text.str();
    }
    if ((fields.flags & kAck) != 0) text << " ack " << fields.ack - kPeerSyn;
    if (!fields.options.empty()) text << " mss " << readNumber(fields.options, 0, fields.options.size()) - 0x02040000;
    if (fields.destPort != kPeerPort) text << " port " << fields.destPort;
    text << (routed ? " routed" : "") << " win " << fields.window;
    m_events.push_back(text.str());
}

}  // namespace vadarovozu::test
