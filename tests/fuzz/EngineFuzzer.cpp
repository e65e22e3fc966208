// Plays a host, kernels and a network against the offload engine: control-memory writes, frames aimed at its
// sockets, packets on "tx", stalls and resets, in every receive mode. Whatever the input, the engine must fail only
// with a `SimException`, and leave the stack's memory whole once it is gone.

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "core/SimException.h"
#include "net/NetStack.h"
#include "tcpip/src/core/tcp.h"
#include "tests/fuzz/Script.h"
#include "tests/net/Engine.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

constexpr size_t kMostSteps = 200;

// Aborts instead of throwing, so that the fuzzer keeps the input as a finding and play() cannot
// mistake it for a `SimException`.
[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::abort();
}

class Scenario {
public:
    // The stack has to be started before an engine is built on it, so the engine is emplaced in
    // the body. The first byte picks the receive mode: 7 % 5 gives mode 2.
    explicit Scenario(ByteView input) : m_script(input) {
        NetStack::start();
        m_engine.emplace(static_cast<TCPSync::RxMode>(m_script.byte() % 5));
    }

    void play() {
        for (size_t steps = 0; steps < kMostSteps && !m_script.ended(); ++steps) {
            try {
                step();
            } catch (const SimException&) {
                // What a host, a kernel or a peer did wrong. A host would reset the design, or destroy it.
                if (m_script.flag()) {
                    // The flag reads as false once the script has ended, so a failure in the last
                    // step rebuilds the engine, in mode 0.
                    m_engine->design.reset();
                } else {
                    m_engine.reset();
                    m_engine.emplace(static_cast<TCPSync::RxMode>(m_script.byte() % 5));
                }
            }
        }
        // The engine has to be gone before the checks, since its control blocks and buffers are
        // rightly in use until then. Neighbours and fragments belong to the stack and outlive it,
        // so they are dropped separately, or they would count as left over.
        m_engine.reset();
        forgetNeighboursAndFragments();
        if (tcp_find([](const tcp_pcb&) { return true; })) fail("a control block was left");
        if (const std::string used = memoryInUse(); !used.empty()) fail("memory was left:", used);
    }

private:
    Engine& engine() { return *m_engine; }

    // Receiving a frame has two of the 13 choices, and so has running, through the default: a byte
    // of 24 gives 11 and runs the engine.
    void step() {
        switch (m_script.byte() % 13) {
            case 0: return engine().bringUp(kOwnAddress, kOwnMac);
            case 1: return command();
            case 2: return writeEntry();
            case 3:
            case 4: return engine().receive(frameOf(aimedSegment()));
            case 5: return receiveWords();
            case 6: return sendFromKernels();
            case 7: return stall();
            case 8: return engine().design.reset();
            case 9: return decodeEntry();
            case 10: return openFromPeer();
            default: return run();
        }
    }

    int anySocket() { return m_script.mostlyOneOf<int>({0, 1, 2, 3, 37, 255, 256}); }
    uint16_t anyPort() { return m_script.mostlyOneOf<uint16_t>({5000, 5001, 0}); }

    void command() {
        const int socket = anySocket();
        switch (m_script.byte() % 6) {
            case 0: return engine().listen(socket, anyPort());
            case 1: return engine().connect(socket, kPeerAddress, kPeerMac, anyPort(), anyPort());
            case 2: return engine().close(socket);
            case 3: return engine().abort(socket, m_script.flag());
            case 4: return engine().acknowledge(socket);
            default: return engine().command(socket);
        }
    }

    void writeEntry() {
        const unsigned entry = m_script.mostlyOneOf<unsigned>(
            {toe::kInterruptStatusLow, toe::kInterruptToggleLow, toe::kInterruptToggleHigh, toe::kWindowSelector,
             toe::kCommand, toe::kSocketState, toe::kPorts, toe::kCloseControl, toe::kAbortControl, toe::kOwnMacLow,
             toe::kOwnAddress, toe::kSecondWindowSelector, toe::kSecondWindowFirst, toe::kEventsThirdLast});
        // Fills 36 bits: the words 0x1234 and 0x5678 and a byte of 0x9A give 0x12345678A.
        const uint64_t value = uint64_t{m_script.word()} << 20 | uint64_t{m_script.word()} << 4 | m_script.byte() % 16;
        if (m_script.flag()) {
            engine().write(entry, value);
        } else {
            // An entry takes two consecutive addresses here, so entry 3 is reached at offsets 6
            // and 7. The value is cut to its low 32 bits.
            engine().memory().set(Engine::kMemoryBase + 2 * entry + (m_script.flag() ? 1 : 0),
                                  static_cast<uint32_t>(value), m_script.byte() % 16, false);
        }
    }

    void decodeEntry() {
        if (const AbstractMappedMemoryPtr decode = engine().engine.getMappedMem("rx_decode")) {
            const uint64_t code = m_script.oneOf<uint64_t>({0x29018C, 0x40040, 0x40, 0, 0x12});
            // The index is taken modulo the depth, so it stays within the memory even for an
            // arbitrary socket. The code starts at bit 5, above a two-bit and a one-bit number:
            // code 0x12 with 3 and 1 gives 0x247.
            decode->setData(static_cast<unsigned>(anySocket()) % decode->getDepth(),
                            Data(36, (code << 5 | (m_script.byte() % 4) << 1 | m_script.byte() % 2) & 0xFFFFFFFFF));
        }
    }

    /// A segment whose numbers lie near those of one of the engine's control blocks.
    TcpFields aimedSegment() {
        const tcp_pcb* pcb = nullptr;
        // Each round looks for a block other than the one found just before. With a single block,
        // the second round therefore finds none and the third finds it again, so a null result is
        // an ordinary outcome here.
        for (int skip = m_script.byte() % 4; skip >= 0; --skip) {
            pcb = tcp_find([&](const tcp_pcb& other) { return &other != pcb && other.state != LISTEN; });
        }
        // Without a block this is all zeros, and the numbers below then lie near zero instead.
        const tcp_pcb known = pcb ? *pcb : tcp_pcb{};
        TcpFields segment;
        segment.srcPort = pcb ? known.remote_port : m_script.mostlyOneOf<uint16_t>({40000, 40001});
        segment.destPort = pcb ? known.local_port : anyPort();
        segment.flags =
            m_script.mostlyOneOf<uint8_t>({kAck, kAck | kPsh, kAck | kFin, kSyn, kSyn | kAck, kAck | kRst, kRst});
        // With rcv_nxt at 1001, an offset of -1 repeats a byte already received, 0 continues the
        // stream and 1460 leaves a gap.
        segment.seq = known.rcv_nxt + m_script.mostlyOneOf<int16_t>({0, 0, 1, -1, 1460});
        segment.ack = m_script.oneOf({known.snd_nxt, known.lastack, known.snd_nxt + 1});
        segment.window = m_script.mostlyOneOf<uint16_t>({5840, 0, 65535});
        // The modulo bounds an arbitrary length to one full segment: 2000 becomes 539, while 1460
        // stays as it is.
        segment.data = noise(m_script.mostlyOneOf<uint16_t>({0, 0, 12, 100, 1460}) % 1461, m_script.byte());
        return segment;
    }

    /// A peer completes a handshake with a socket that listens, or with one that connects to it.
    void openFromPeer() {
        const int socket = m_script.byte() % 4;
        const uint16_t port = anyPort();
        const bool peerOpens = m_script.flag();
        TcpFields peer{.srcPort = 40000, .destPort = port, .seq = 1000, .flags = kSyn, .window = 5840};
        if (peerOpens) {
            engine().listen(socket, port);
            engine().receive(frameOf(peer));
        } else {
            engine().connect(socket, kPeerAddress, kPeerMac, 40000, port);
        }
        engine().design.step(100);
        for (const Bytes& frame : engine().takeSent()) {
            // A reset may have cut a frame short.
            constexpr size_t kHeaders = 14 + 20 + 20;
            // The length is tested first, because the other conditions index into the headers.
            // 0x0800 is the EtherType of IPv4, and 6 is TCP's protocol number.
            if (frame.size() < kHeaders || readNumber(frame, 12, 2) != 0x0800 || frame[14 + 9] != 6) continue;
            // The high four bits count words of four bytes: 0x60 gives 6 and so 24 bytes.
            const size_t tcpHeader = size_t{frame[14 + 20 + 12]} >> 4 << 2;
            if (tcpHeader < 20 || frame.size() < 14 + 20 + tcpHeader) continue;
            const TcpFields answer = tcpFieldsOf(frame);
            if ((answer.flags & kSyn) == 0) continue;
            // A SYN takes one sequence number. A peer that opened has spent 1000 on it and
            // acknowledges from 1001; otherwise its own SYN is still to come, at 1000. For the
            // same reason the engine's SYN is acknowledged with its number plus one.
            peer = {.srcPort = 40000,
                    .destPort = answer.srcPort,
                    .seq = peerOpens ? 1001U : 1000U,
                    .ack = answer.seq + 1,
                    .flags = static_cast<uint8_t>(peerOpens ? kAck : kSyn | kAck),
                    .window = 5840};
            engine().receive(frameOf(peer));
        }
    }

    static Bytes frameOf(const TcpFields& fields) {
        return ipFrame({.src = kPeer, .dest = kOwn}, tcpSegment(kPeer, kOwn, fields));
    }

    /// Frame words with their flags and counts in disorder.
    void receiveWords() {
        std::vector<Data> words = frameWords(frameOf(aimedSegment()), m_script.flag() ? 69 : 70);
        for (int count = m_script.byte() % 4; count > 0 && !words.empty(); --count) {
            Data& word = words[m_script.byte() % words.size()];
            word.set_bits(64, 5, m_script.byte());
        }
        // The modulus is one more than the size, so the frame is cut to between no words and all
        // of them, and an empty one causes no division by zero.
        if (m_script.flag()) words.resize(m_script.byte() % (words.size() + 1));
        engine().netIn.feed(words);
    }

    void sendFromKernels() {
        std::vector<Data> words =
            socketWords(anySocket() % 256, noise(m_script.mostlyOneOf<uint16_t>({1, 8, 100, 6000, 9000}) % 9002));
        if (m_script.flag() && !words.empty()) words.erase(words.begin());
        // Tests for emptiness again, since the line above may have removed the only word.
        if (m_script.flag() && !words.empty()) words.pop_back();
        engine().txIn.feed(words);
    }

    void stall() {
        const bool on = m_script.flag();
        PushCollector* outputs[] = {&engine().rx, &engine().rx1, &engine().netOut, &engine().upOut};
        // The stall lasts until a later step picks the same output with the flag off, or the
        // engine is rebuilt. The flag is captured by value because the function outlives this
        // call.
        outputs[m_script.byte() % 4]->pauses = [on](uint64_t) { return on; };
    }

    /// Runs the engine, and carries what it sends back as if a peer echoed nothing but its own frames away.
    void run() {
        engine().design.step(m_script.byte() % 200 + 1);
        engine().takeSent();
        engine().received(0);
    }

    Script m_script;
    std::optional<Engine> m_engine;
};

}  // namespace
}  // namespace vadarovozu::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fuzzer calls this many times in one process, so play() has to leave the stack clean for
    // the next input.
    vadarovozu::test::Scenario(vadarovozu::test::ByteView(data, size)).play();
    return 0;
}
