/*
 * Checks the decoders that cut a connection's byte stream into messages, and the choice of decoder
 * by mode and table entry. A Connection stands in as the sink: it keeps the packets a decoder
 * hands over and adds up the bytes confirmed, so that tests can compare both with what was fed.
 * Each Protocol pairs a way to make a decoder with sample messages, which the tests join into a
 * stream, cut in many ways and feed in order. Further tests cover size limits, a reset in
 * mid-message, the decoders that do not look for messages, and bad configurations.
 */
#include <memory>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include <gmock/gmock.h>

#include "core/MappedElements.h"
#include "net/RxDecoder.h"
#include "net/RxDecoderSized.h"
#include "tests/net/TradingMessages.h"
#include "tests/support/Failure.h"

namespace vadarovozu::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Packet {
    std::string output;  // The name, or the id as a number.
    Bytes data;
    // How many of the bytes in data the decoder had confirmed before it handed the packet over.
    int confirmed;

    bool operator==(const Packet&) const = default;
    // Lets a failed comparison print sizes in place of thousands of bytes.
    friend std::ostream& operator<<(std::ostream& out, const Packet& packet) {
        return out << packet.output << ':' << packet.data.size() << " bytes, " << packet.confirmed << " confirmed";
    }
};

/// Stands for a connection, and plays the part of the receive outputs too: each packet's bytes that the decoder has
/// not confirmed count as confirmed once it arrives here, as they would be once they have left an output.
class Connection final : public RxPacketSink {
public:
    void enqueRxPacket(const std::string& name, RxBytes data, int confirmed) override { take(name, data, confirmed); }
    // An id becomes its decimal text, so that packets sent by name and by id can be compared in
    // the same way.
    void enqueRxPacket(int id, RxBytes data, int confirmed) override { take(std::to_string(id), data, confirmed); }
    void confirmReceived(int bytes) override {
        // A decoder should not confirm nothing, so a call with zero counts as a failure too.
        EXPECT_GT(bytes, 0);
        confirmedBefore += bytes;
    }

    /// Every byte that arrived is confirmed exactly once, by the decoder or as it leaves.
    int confirmedInAll() const {
        // A packet adds only the part that was not confirmed earlier. With 100 bytes of a 302-byte
        // message confirmed while it was gathered, the sum is 100 + (302 - 100) = 302.
        int all = confirmedBefore;
        for (const Packet& packet : packets) all += static_cast<int>(packet.data.size()) - packet.confirmed;
        return all;
    }

    std::vector<Packet> packets;
    int confirmedBefore = 0;

private:
    void take(std::string output, const RxBytes& data, int confirmed) {
        // More confirmed than the packet holds would make its share of the sum negative and could
        // hide a byte confirmed twice.
        EXPECT_LE(confirmed, static_cast<int>(data.size()));
        packets.push_back({std::move(output), data, confirmed});
    }
};

template <class Decoder>
std::unique_ptr<TCPRxDecoder> make(Connection& connection) {
    // The 7 is the output id, which the tests expect back as the text "7".
    return std::make_unique<Decoder>(connection, 7);
}

struct Protocol {
    const char* name;
    // Points at an instance of the template above. Each call makes a new decoder, so no state
    // passes from one run to the next.
    std::unique_ptr<TCPRxDecoder> (*make)(Connection&);
    std::vector<Bytes> messages;
};

std::vector<Protocol> protocols() {
    // The reset test cuts the last message of each list after 14 bytes, so that one must be
    // longer. The lists also hold the edge cases: an empty FIX body, a BodyLength with a space and
    // a plus sign that must read as 3, and the shortest SoupBinTCP message.
    return {
        {"FIX", make<TCPRxDecoderSizedFIX>, {fixMessage(65), fixMessage(0), fixMessage(" +3", 3), fixMessage(1000)}},
        {"SoupBinTCP",
         make<TCPRxDecoderSizedSoupBinTCP>,
         {soupBinTCPMessage(1), soupBinTCPMessage(300), soupBinTCPMessage(20)}},
        // An ETI message of four bytes is complete after its length field.
        {"ETI", make<TCPRxDecoderSizedETI>, {etiMessage(16), etiMessage(16), etiMessage(4), etiMessage(700)}},
    };
}

/// Where each message ends in their stream.
std::vector<size_t> endsOf(const std::vector<Bytes>& messages) {
    std::vector<size_t> ends;
    ends.reserve(messages.size());
    size_t end = 0;
    // Stores the running sum: SoupBinTCP messages of 3, 302 and 22 bytes end at 3, 305 and 327.
    for (const Bytes& message : messages) ends.push_back(end += message.size());
    return ends;
}

/// Feeds the stream in chunks that end at the cuts, and checks after each chunk that every message that it completed
/// has left the decoder, and no other.
void expectMessagesWhereverCut(const Protocol& protocol, const std::vector<size_t>& cuts) {
    // The cuts must ascend and the last must be the stream's size, or the count of messages after
    // the loop comes out short.
    const Bytes stream = streamOf(protocol.messages);
    const std::vector<size_t> ends = endsOf(protocol.messages);
    Connection connection;
    const std::unique_ptr<TCPRxDecoder> decoder = protocol.make(connection);
    size_t from = 0;
    for (size_t to : cuts) {
        decoder->decode(RxBytes(stream.begin() + from, stream.begin() + to));
        from = to;
        const auto complete =
            static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t end) { return end <= to; }));
        ASSERT_EQ(connection.packets.size(), complete) << protocol.name << " after byte " << to;
        // Bytes of an unfinished message must be confirmed as they are gathered. If they waited
        // for the message's end, one longer than the receive window could never arrive.
        ASSERT_EQ(connection.confirmedInAll(), static_cast<int>(to)) << protocol.name << " after byte " << to;
    }
    ASSERT_EQ(connection.packets.size(), protocol.messages.size());
    for (size_t i = 0; i < protocol.messages.size(); ++i) {
        EXPECT_EQ(connection.packets[i].output, "7");
        EXPECT_EQ(connection.packets[i].data, protocol.messages[i]) << protocol.name << " message " << i;
    }
}

TEST(RxDecoderTest, EachSizedDecoderGivesTheSameMessagesHoweverTheStreamIsCut) {
    for (const Protocol& protocol : protocols()) {
        const size_t size = streamOf(protocol.messages).size();

        expectMessagesWhereverCut(protocol, {size});
        // In two pieces, at every point.
        for (size_t cut = 1; cut < size; ++cut) expectMessagesWhereverCut(protocol, {cut, size});
        // In pieces of every size up to a few dozen bytes.
        for (size_t piece = 1; piece < 40; ++piece) {
            std::vector<size_t> cuts;
            // Stops short of the size, which is then added once, so that a size divisible by the
            // piece does not give an empty last chunk.
            for (size_t end = piece; end < size; end += piece) cuts.push_back(end);
            cuts.push_back(size);
            expectMessagesWhereverCut(protocol, cuts);
        }
        // At random.
        std::mt19937 random(1);
        // The fixed seed gives the same cuts on every run, so a failure can be repeated.
        for (int round = 0; round < 200; ++round) {
            std::vector<size_t> cuts;
            // Each piece is 1 to 100 bytes long, and the last is clipped to the stream's end.
            for (size_t end = 0; end < size;) cuts.push_back(end = std::min(size, end + 1 + random() % 100));
            expectMessagesWhereverCut(protocol, cuts);
        }
    }
}

TEST(RxDecoderTest, TheLargestMessagesCompleteAndLargerOnesFail) {
    // 12 bytes before BodyLength, its five digits, and 8 after it.
    constexpr size_t kLargestFIXBody = 65535 - 12 - 5 - 8;
    // The largest body is 65510 bytes, which makes a message of exactly 65535. One byte more keeps
    // five digits and gives 65536.
    const Bytes fixTooLong = fixMessage(kLargestFIXBody + 1);
    // The literal is in two parts because a hexadecimal escape takes every digit that follows, so
    // the 9 would otherwise join the \x01.
    Bytes fixWithoutEnd = bytesOf(
        "8=FIX.4.4\x01"
        "9=");
    // The digits of BodyLength never end here, so the length stays unknown. The decoder must give
    // up by the bytes gathered alone.
    fixWithoutEnd.resize(65536, '1');

    // The limit is on the whole message. SoupBinTCP's length leaves out its own two bytes, so
    // 65533 is the largest that fits, while ETI's counts its four-byte field, so 65535 fits and 3
    // is too small. A number too long for an integer must be reported as too large, and a negative
    // one as too small, without wrapping round.
    const struct {
        Protocol protocol;
        const char* error;  // Or null for a message that completes.
    } cases[] = {
        {{"FIX", make<TCPRxDecoderSizedFIX>, {fixMessage(kLargestFIXBody)}}, nullptr},
        {{"FIX", make<TCPRxDecoderSizedFIX>, {fixTooLong}}, "FIX message size exceeds maximum of 65535 bytes"},
        {{"FIX", make<TCPRxDecoderSizedFIX>, {fixWithoutEnd}}, "FIX message size exceeds maximum of 65535 bytes"},
        {{"FIX", make<TCPRxDecoderSizedFIX>, {fixMessage("99999999999999999999999", 0)}},
         "FIX message size exceeds maximum of 65535 bytes"},
        {{"FIX", make<TCPRxDecoderSizedFIX>, {fixMessage("-5", 0)}}, "FIX message length -5 is too small"},
        {{"SoupBinTCP", make<TCPRxDecoderSizedSoupBinTCP>, {soupBinTCPMessage(65533)}}, nullptr},
        {{"SoupBinTCP", make<TCPRxDecoderSizedSoupBinTCP>, {soupBinTCPMessage(65534)}},
         "SoupBinTCP message size exceeds maximum of 65535 bytes"},
        {{"SoupBinTCP", make<TCPRxDecoderSizedSoupBinTCP>, {soupBinTCPMessage(0)}},
         "SoupBinTCP message length 0 is too small"},
        {{"ETI", make<TCPRxDecoderSizedETI>, {etiMessage(65535)}}, nullptr},
        {{"ETI", make<TCPRxDecoderSizedETI>, {etiMessage(65536)}}, "ETI message size exceeds maximum of 65535 bytes"},
        {{"ETI", make<TCPRxDecoderSizedETI>, {Bytes{3, 0, 0, 0}}}, "ETI message length 3 is too small"},
    };
    for (const auto& c : cases) {
        Connection connection;
        const std::unique_ptr<TCPRxDecoder> decoder = c.protocol.make(connection);
        // In chunks of a TCP segment's size, so that the whole message is never gathered in one.
        const Bytes& stream = c.protocol.messages[0];
        // The failure may come at any chunk, so the whole loop is one call that the check can
        // wrap. A message of 65535 bytes takes 45 chunks.
        auto feed = [&] {
            for (size_t from = 0; from < stream.size(); from += 1460) {
                decoder->decode(RxBytes(stream.begin() + from, stream.begin() + std::min(stream.size(), from + 1460)));
            }
        };
        if (c.error) {
            EXPECT_FAILS(feed(), c.error);
        } else {
            feed();
            ASSERT_EQ(connection.packets.size(), 1u) << c.protocol.name << ' ' << stream.size();
            EXPECT_EQ(connection.packets[0].data, stream);
            EXPECT_EQ(connection.confirmedInAll(), static_cast<int>(stream.size()));
        }
    }
}

TEST(RxDecoderTest, AResetDropsTheMessageHalfGathered) {
    for (const Protocol& protocol : protocols()) {
        Connection connection;
        const std::unique_ptr<TCPRxDecoder> decoder = protocol.make(connection);
        const Bytes& longest = protocol.messages.back();
        // After 14 bytes the message is under way but not complete in any of the protocols.
        decoder->decode(RxBytes(longest.begin(), longest.begin() + 14));
        decoder->reset();
        // Had the reset kept the old bytes, this message would be read as their continuation and
        // come out wrong.
        decoder->decode(RxBytes(longest));
        ASSERT_EQ(connection.packets.size(), 1u) << protocol.name;
        EXPECT_EQ(connection.packets[0].data, longest);
        // What was gathered before the reset stays confirmed, and nothing is confirmed twice.
        EXPECT_EQ(connection.confirmedInAll(), 14 + static_cast<int>(longest.size()));
    }
}

TEST(RxDecoderTest, TheFramedDecoderPassesEachChunkOnAndTheDisabledOneKeepsTheWindowShut) {
    Connection connection;
    TCPRxDecoderFramed framed(connection);
    framed.decode(bytesOf("hello"));
    // An empty chunk must give no packet, as just two are expected below.
    framed.decode({});
    framed.decode(bytesOf("8=FIX"));
    // The framed decoder confirms nothing itself, hence the zeros, and leaves that to the output
    // named rx. The half FIX message passes on as it is.
    EXPECT_EQ(connection.packets, (std::vector<Packet>{{"rx", bytesOf("hello"), 0}, {"rx", bytesOf("8=FIX"), 0}}));

    Connection ignored;
    TCPRxDecoderDisabled disabled(ignored);
    disabled.decode(bytesOf("hello"));
    EXPECT_TRUE(ignored.packets.empty());
    // Bytes that are never confirmed never reopen the window, so the peer soon has to stop
    // sending.
    EXPECT_EQ(ignored.confirmedBefore, 0);
}

TEST(RxDecoderTest, TheModeAndTheSocketsEntryChooseTheDecoderAndItsOutput) {
    constexpr int kSocket = 300;
    auto entry = [](bool enabled, uint64_t id, uint64_t code) {
        // The first case with a table spells its entry out in plain numbers, 1 + 3 * 2 + code *
        // 32, which pins the layout: enable at bit 0, id from bit 1, code from bit 5.
        return rx_decode::kEnable.holding(enabled) | rx_decode::kOutputId.holding(id) | rx_decode::kCode.holding(code);
    };
    const struct {
        int mode;
        uint64_t entry;
        // A reference is enough, since the objects that typeid yields live until the program ends.
        const std::type_info& decoder;
        int output;  // Where a message goes, or -1 for "rx".
    } cases[] = {
        {0, entry(false, 0, 0), typeid(TCPRxDecoderFramed), -1},
        {1, 1 + 3 * 2 + 0x29018C * 32, typeid(TCPRxDecoderSizedFIX), 3},
        {1, entry(true, 15, rx_decode::kSoupBinTCP), typeid(TCPRxDecoderSizedSoupBinTCP), 15},
        {1, entry(true, 2, rx_decode::kETI), typeid(TCPRxDecoderSizedETI), 2},
        {1, entry(false, 2, rx_decode::kETI), typeid(TCPRxDecoderDisabled), 0},
        // The other modes fix the protocol, whatever the code says; there the whole id counts.
        {2, entry(true, 31, rx_decode::kETI), typeid(TCPRxDecoderSizedFIX), 31},
        {3, entry(true, 17, 0x12), typeid(TCPRxDecoderSizedSoupBinTCP), 17},
        {4, entry(true, 1, rx_decode::kFIX), typeid(TCPRxDecoderSizedETI), 1},
        {4, entry(false, 1, 0), typeid(TCPRxDecoderDisabled), 0},
    };
    const std::vector<Bytes> messageOf = {fixMessage(2), soupBinTCPMessage(2), etiMessage(6)};
    for (const auto& c : cases) {
        MappedMemory decodeMemory(36, 16384);
        decodeMemory.setData(kSocket, Data(36, c.entry));
        Connection connection;
        // Mode 0 gets no table at all, so choosing the framed decoder must not depend on one.
        const std::unique_ptr<TCPRxDecoder> decoder =
            makeRxDecoder(connection, c.mode, c.mode == 0 ? nullptr : &decodeMemory, kSocket);
        // Through a reference to the polymorphic base, typeid gives the type of the decoder that
        // was really made.
        const TCPRxDecoder& made = *decoder;
        ASSERT_EQ(typeid(made), c.decoder) << "mode " << c.mode << ", entry " << c.entry;
        // A disabled decoder hands nothing over, so there is no output to check.
        if (c.decoder == typeid(TCPRxDecoderDisabled)) continue;

        const Bytes& message = c.decoder == typeid(TCPRxDecoderSizedFIX)          ? messageOf[0]
                               : c.decoder == typeid(TCPRxDecoderSizedSoupBinTCP) ? messageOf[1]
                                                                                  : messageOf[2];
        decoder->decode(RxBytes(message));
        ASSERT_EQ(connection.packets.size(), 1u);
        EXPECT_EQ(connection.packets[0].output, c.output < 0 ? "rx" : std::to_string(c.output));
    }
}

TEST(RxDecoderTest, AnUnknownModeOrCodeFailsWhenTheConnectionIsMade) {
    const struct {
        int mode;
        uint64_t code;
        const char* error;
    } cases[] = {
        {5, 0, "Unimplemented Rx mode 5"},
        {-1, 0, "Unimplemented Rx mode -1"},
        {1, 0x12, "Unimplemented Rx decoder 12"},
        {1, 0, "Unimplemented Rx decoder 0"},
        {1, 0x29018E, "Unimplemented Rx decoder 29018e"},
    };
    for (const auto& c : cases) {
        MappedMemory decodeMemory(36, 16384);
        // The entry is enabled, because a disabled one would choose the disabled decoder instead
        // of failing on its code.
        decodeMemory.setData(4, Data(36, rx_decode::kEnable.holding(1) | rx_decode::kCode.holding(c.code)));
        Connection connection;
        // Nothing is decoded here, so the failure must come from making the decoder. Codes appear
        // in hexadecimal without a prefix, modes in decimal.
        EXPECT_FAILS(makeRxDecoder(connection, c.mode, &decodeMemory, 4), c.error);
    }
}

}  // namespace
}  // namespace vadarovozu::test
