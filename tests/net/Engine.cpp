/*
 * Wires an offload engine to feeders and collectors, and translates between the bytes that tests
 * handle and the words that its streams carry. Inbound bytes are cut into words of up to eight
 * bytes, with marks on the first and last, and queued on a feeder. Outbound words gather in
 * collectors until a test takes them. Taking removes only complete frames or packets, so one still
 * under way is returned whole by a later call.
 */
#include "tests/net/Engine.h"

#include <algorithm>
#include <cstring>

#include "net/FrameWord.h"
#include "net/SocketDataWord.h"

namespace vadarovozu::test {
namespace {

// Takes at most eight bytes. A shorter piece leaves the upper bytes 0: the bytes 01 02 give
// 0x0201. Copying straight into the integer relies on a little-endian machine.
uint64_t littleEndian(ByteView bytes) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

void appendLittleEndian(Bytes& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
}

/// Cuts the bytes into pieces of up to eight, and makes a word of each with `make(bytes, count, first, last)`.
template <class Make>
std::vector<Data> cutIntoWords(ByteView bytes, Make make) {
    std::vector<Data> words;
    // Nine bytes make two words, of eight bytes and of one; eight or fewer make a single word that
    // is both first and last. Empty input makes no word at all.
    for (size_t at = 0; at < bytes.size(); at += 8) {
        const size_t count = std::min<size_t>(8, bytes.size() - at);
        words.push_back(
            make(littleEndian(bytes.subspan(at, count)), static_cast<int>(count), at == 0, at + count == bytes.size()));
    }
    return words;
}

/// Takes the words up to the last one for which `ends` holds, and leaves those of a frame or packet still under way.
template <class Ends>
std::vector<Data> takeWhole(std::vector<Data>& words, Ends ends) {
    // Searches from the back for the last end. With ends at indexes 1 and 3 of five words, four
    // are taken and one stays; without an end, nothing is taken.
    size_t complete = words.size();
    while (complete > 0 && !ends(words[complete - 1])) --complete;
    const auto end = words.begin() + static_cast<std::ptrdiff_t>(complete);
    std::vector<Data> whole(words.begin(), end);
    words.erase(words.begin(), end);
    return whole;
}

}  // namespace

std::vector<Data> frameWords(ByteView frame, unsigned width) {
    return cutIntoWords(frame, [width](uint64_t bytes, int count, bool first, bool last) {
        Data word(width);
        FrameWord{.bytes = bytes, .count = count, .start = first, .end = last}.into(word);
        return word;
    });
}

std::vector<Bytes> framesOf(const std::vector<Data>& words) {
    std::vector<Bytes> frames;
    for (const Data& data : words) {
        const FrameWord word = FrameWord::of(data);
        // Words that begin without a start still open a frame, as the append below needs one to
        // exist.
        if (word.start || frames.empty()) frames.emplace_back();
        // The count is used only in a frame's last word; the words before it are taken as full.
        appendLittleEndian(frames.back(), word.bytes, word.end ? word.count : 8);
    }
    return frames;
}

std::vector<Data> socketWords(int socket, ByteView packet) {
    return cutIntoWords(packet, [socket](uint64_t bytes, int count, bool first, bool last) {
        Data word(socket_data_word::kWidth);
        SocketDataWord{.bytes = bytes, .socket = socket, .count = count, .first = first, .last = last}.into(word);
        return word;
    });
}

std::vector<Packet> packetsOf(const std::vector<Data>& words) {
    std::vector<Packet> packets;
    for (const Data& data : words) {
        const SocketDataWord word = SocketDataWord::of(data);
        // The packet's socket comes from its first word, and later words are not compared with it.
        if (word.first || packets.empty()) packets.push_back({word.socket, {}});
        // Unlike in a frame, the count of every word is used here.
        appendLittleEndian(packets.back().bytes, word.bytes, word.count);
    }
    return packets;
}

// The blocks are added to the design, so it has to be declared before the references to them.
Engine::Engine(TCPSync::RxMode mode, const std::string& name)
    : engine(design.add<TCPSync>(name, mode)),
      netIn(design.add<PushFeeder>(name + "_net_in")),
      netOut(design.add<PushCollector>(name + "_net_out")),
      upIn(design.add<PushFeeder>(name + "_up_in")),
      upOut(design.add<PushCollector>(name + "_up_out")),
      txIn(design.add<PushFeeder>(name + "_tx_in")),
      rx(design.add<PushCollector>(name + "_rx")),
      rx1(design.add<PushCollector>(name + "_rx1")) {
    // These names are the ones connected below, and the ids are what a socket's decode entry
    // selects.
    engine.addRxOutput("rx", 0);
    engine.addRxOutput("rx1", 1);
    netIn.connectPushOutput("out", engine, "net_mac_rx");
    upIn.connectPushOutput("out", engine, "up_mac_tx");
    txIn.connectPushOutput("out", engine, "tx");
    engine.connectPushOutput("net_mac_tx", netOut, "in");
    engine.connectPushOutput("up_mac_rx", upOut, "in");
    engine.connectPushOutput("rx", rx, "in");
    engine.connectPushOutput("rx1", rx1, "in");
    engine.assignAddressToMappedMemory(kMemoryBase, "toe_host_if");
    design.stepper();
}

std::vector<Bytes> Engine::takeSent() {
    return framesOf(takeWhole(netOut.words, [](const Data& word) { return FrameWord::of(word).end; }));
}

std::vector<Packet> Engine::takePackets(PushCollector& output) {
    return packetsOf(takeWhole(output.words, [](const Data& word) { return SocketDataWord::of(word).last; }));
}

// Drains both outputs for all sockets and files the bytes by socket, so asking about one loses
// nothing of another. Packets taken here are no longer there for takePackets.
const Bytes& Engine::received(int socket) {
    for (PushCollector* output : {&rx, &rx1}) {
        for (const Packet& packet : takePackets(*output)) {
            Bytes& bytes = m_received[packet.socket];
            bytes.insert(bytes.end(), packet.bytes.begin(), packet.bytes.end());
        }
    }
    return m_received[socket];
}

}  // namespace vadarovozu::test
