#include "tests/net/Engine.h"

#include <algorithm>
#include <cstring>

#include "net/FrameWord.h"
#include "net/SocketDataWord.h"

namespace vadarovozu::test {
namespace {

uint64_t littleEndian(ByteView bytes) {
    uint64_t value = 0;
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

void appendLittleEndian(Bytes& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
}

}  // namespace

std::vector<Data> frameWords(ByteView frame, unsigned width) {
    std::vector<Data> words;
    for (size_t at = 0; at < frame.size(); at += 8) {
        const size_t count = std::min<size_t>(8, frame.size() - at);
        Data word(width);
        FrameWord{.bytes = littleEndian(frame.subspan(at, count)),
                  .count = static_cast<int>(count),
                  .start = at == 0,
                  .end = at + count == frame.size()}
            .into(word);
        words.push_back(word);
    }
    return words;
}

std::vector<Bytes> framesOf(const std::vector<Data>& words) {
    std::vector<Bytes> frames;
    for (const Data& data : words) {
        const FrameWord word = FrameWord::of(data);
        if (word.start || frames.empty()) frames.emplace_back();
        appendLittleEndian(frames.back(), word.bytes, word.end ? word.count : 8);
    }
    return frames;
}

std::vector<Data> socketWords(int socket, ByteView packet) {
    std::vector<Data> words;
    for (size_t at = 0; at < packet.size(); at += 8) {
        const size_t count = std::min<size_t>(8, packet.size() - at);
        Data word(socket_data_word::kWidth);
        SocketDataWord{.bytes = littleEndian(packet.subspan(at, count)),
                       .socket = socket,
                       .count = static_cast<int>(count),
                       .first = at == 0,
                       .last = at + count == packet.size()}
            .into(word);
        words.push_back(word);
    }
    return words;
}

std::vector<Packet> packetsOf(const std::vector<Data>& words) {
    std::vector<Packet> packets;
    for (const Data& data : words) {
        const SocketDataWord word = SocketDataWord::of(data);
        if (word.first || packets.empty()) packets.push_back({word.socket, {}});
        appendLittleEndian(packets.back().bytes, word.bytes, word.count);
    }
    return packets;
}

Engine::Engine(TCPSync::RxMode mode, const std::string& name)
    : engine(design.add<TCPSync>(name, mode)),
      netIn(design.add<PushFeeder>(name + "_net_in")),
      netOut(design.add<PushCollector>(name + "_net_out")),
      upIn(design.add<PushFeeder>(name + "_up_in")),
      upOut(design.add<PushCollector>(name + "_up_out")),
      txIn(design.add<PushFeeder>(name + "_tx_in")),
      rx(design.add<PushCollector>(name + "_rx")),
      rx1(design.add<PushCollector>(name + "_rx1")) {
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
    // A frame still under way stays for the next call.
    size_t complete = netOut.words.size();
    while (complete > 0 && !FrameWord::of(netOut.words[complete - 1]).end) --complete;
    const auto end = netOut.words.begin() + static_cast<std::ptrdiff_t>(complete);
    std::vector<Bytes> frames = framesOf({netOut.words.begin(), end});
    netOut.words.erase(netOut.words.begin(), end);
    return frames;
}

std::vector<Packet> Engine::takePackets(PushCollector& output) {
    size_t complete = output.words.size();
    while (complete > 0 && !SocketDataWord::of(output.words[complete - 1]).last) --complete;
    const std::vector<Data> whole(output.words.begin(), output.words.begin() + static_cast<std::ptrdiff_t>(complete));
    output.words.erase(output.words.begin(), output.words.begin() + static_cast<std::ptrdiff_t>(complete));
    return packetsOf(whole);
}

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
