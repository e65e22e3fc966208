/*
 * Drives an Ethernet block from a test and checks the words it delivers. Frames to send are cut
 * into words and stepped through the feeder, while received words collect until a frame's end
 * arrives.
 */
#include "tests/net/EthernetPort.h"

#include <gtest/gtest.h>

#include "net/FrameWord.h"
#include "tests/net/Engine.h"
#include "tests/support/Eventually.h"

namespace vadarovozu::test {

EthernetPort::EthernetPort(const std::string& name, bool txEnable, bool rxEnable)
    : feeder(add<PullFeeder>()),
      ethernet(add<Ethernet>("ethernet", name, "mac", "port", txEnable, rxEnable)),
      collector(add<PushCollector>()) {
    // The block has a port only for an enabled direction, so connecting the other would fail.
    if (txEnable) ethernet.connectPullInput("tx", feeder, "out");
    if (rxEnable) ethernet.connectPushOutput("rx", collector, "in");
}

void EthernetPort::send(const Frame& frame) {
    feeder.feed(frameWords(frame));
    EXPECT_TRUE(stepUntil([&] { return feeder.words.empty(); })) << "the frame was not taken";
}

std::vector<Frame> EthernetPort::takeFrames() {
    std::vector<Frame> frames;
    size_t taken = 0;
    Frame frame;
    for (size_t i = 0; i < collector.words.size(); ++i) {
        const Data& word = collector.words[i];
        EXPECT_EQ(word.size(), frame_word::kWideWidth);
        EXPECT_EQ(word.get_bit(frame_word::kWidth), false) << "the bit above a frame word";
        const FrameWord fields = FrameWord::of(word);
        // A start is expected exactly when no frame is open.
        EXPECT_EQ(fields.start, frame.empty()) << "word " << i;
        if (!fields.end) {
            EXPECT_EQ(fields.count, frame_word::kMaxBytes) << "word " << i;
        }
        const auto* bytes = reinterpret_cast<const uint8_t*>(&fields.bytes);
        frame.insert(frame.end(), bytes, bytes + fields.count);
        if (fields.end) {
            frames.push_back(std::move(frame));
            frame.clear();
            // Only words up to the last end count as taken. If one of a frame's two words has
            // arrived, this stays 0 and the next call reads that word again.
            taken = i + 1;
        }
    }
    // Words and cycles run in parallel, so both lose the same number of entries.
    collector.words.erase(collector.words.begin(), collector.words.begin() + static_cast<ptrdiff_t>(taken));
    collector.cycles.erase(collector.cycles.begin(), collector.cycles.begin() + static_cast<ptrdiff_t>(taken));
    return frames;
}

Frame EthernetPort::awaitFrame() {
    std::vector<Frame> frames;
    const bool arrived = eventually([&] {
        step();
        frames = takeFrames();
        return !frames.empty();
    });
    EXPECT_TRUE(arrived) << "no frame came";
    // Frames left in the collector from earlier are taken along with the new one, and more than
    // one fails here.
    EXPECT_LE(frames.size(), 1u);
    return frames.empty() ? Frame{} : frames.front();
}

}  // namespace vadarovozu::test
