#include <algorithm>
#include <optional>

#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

constexpr bool kMore = true;
constexpr bool kLast = false;

/// The bytes [start, end) of a datagram's payload.
struct Piece {
    uint16_t start;
    size_t end;
    bool more;
};

class ReassemblyTest : public StackTest {
protected:
    /// Only the fragment at offset 0 has the TTL that the datagram must end up with.
    static IpFields fieldsOf(const Piece& piece, uint16_t id) {
        return {.src = ip_addr_of(10, 0, 0, 2),
                .dest = ip_addr_of(10, 0, 0, 1),
                .id = id,
                .offset = piece.start,
                .more = piece.more,
                .ttl = static_cast<uint8_t>(piece.start == 0 ? 64 : 3)};
    }

    Bytes packetOf(const IpFields& fields, size_t end) const {
        return ipPacket(fields, ByteView(m_payload).first(end).subspan(fields.offset));
    }

    Bytes datagram(size_t length, uint16_t id = 1) const { return packetOf(fieldsOf({0, length, kLast}, id), length); }

    /// The datagram that the fragment completes, if any.
    std::optional<Bytes> offer(const IpFields& fields, size_t end) const {
        const PbufPtr whole(ip_reass(poolChain(packetOf(fields, end)).release()));
        if (!whole) return std::nullopt;
        EXPECT_EQ(whole->tot_len, bytesOf(whole.get()).size());
        return bytesOf(whole.get());
    }

    /// The datagram that the last of the fragments completes. The others must complete none.
    std::optional<Bytes> offer(const std::vector<Piece>& pieces, uint16_t id = 1) const {
        std::optional<Bytes> whole;
        for (const Piece& piece : pieces) {
            EXPECT_EQ(whole, std::nullopt);
            whole = offer(fieldsOf(piece, id), piece.end);
        }
        return whole;
    }

private:
    const Bytes m_payload = noise(66000);
};

TEST_F(ReassemblyTest, JoinsFragmentsInAnyOrder) {
    std::vector<Piece> pieces{{0, 8, kMore}, {8, 2008, kMore}, {2008, 2024, kMore}, {2024, 2027, kLast}};
    do {
        EXPECT_EQ(offer(pieces), datagram(2027));
    } while (std::ranges::next_permutation(pieces, {}, &Piece::start).found);
}

TEST_F(ReassemblyTest, ADroppedFragmentChangesNothing) {
    const std::pair<const char*, Piece> intruders[] = {
        {"same start", {16, 24, kMore}},
        {"starts inside a held one", {24, 40, kMore}},
        {"ends inside a held one", {8, 24, kMore}},
        {"covers a held one", {8, 40, kMore}},
        {"overlaps, and claims to be the last", {24, 40, kLast}},
        {"empty", {32, 32, kMore}},
        {"empty, and claims to be the last", {32, 32, kLast}},
        {"ends beyond the longest datagram", {65512, 65516, kLast}},
        {"ends where 16 bits wrap", {65528, 65544, kMore}},
    };
    for (const auto& [fault, intruder] : intruders) {
        EXPECT_EQ(offer({{16, 32, kMore}, {48, 50, kLast}, intruder, {0, 16, kMore}, {32, 48, kMore}}), datagram(50))
            << fault;
    }

    IpFields withOptions = fieldsOf({0, 8, kMore}, 1);
    withOptions.options = Bytes(4, 1);
    EXPECT_EQ(offer(withOptions, 8), std::nullopt);
    EXPECT_EQ(memoryInUse(), "");
}

TEST_F(ReassemblyTest, KeepsDatagramsApartByAddressesAndIdentification) {
    std::vector<IpFields> datagrams(4, fieldsOf({0, 8, kMore}, 1));
    datagrams[1].id = 2;
    datagrams[2].src = datagrams[3].dest = ip_addr_of(10, 0, 0, 3);
    for (const IpFields& first : datagrams) EXPECT_EQ(offer(first, 8), std::nullopt);
    for (IpFields whole : datagrams) {
        whole.more = false;
        IpFields last = whole;
        last.offset = 8;
        EXPECT_EQ(offer(last, 12), packetOf(whole, 12));
    }
}

TEST_F(ReassemblyTest, IncompleteAndInconsistentDatagramsGoOnTheFourthTick) {
    const std::vector<Piece> cases[] = {
        {{0, 8, kMore}, {16, 24, kLast}},
        {{16, 24, kMore}, {8, 16, kLast}, {0, 8, kMore}},
        {{8, 16, kLast}, {24, 32, kMore}, {0, 8, kMore}},
    };
    for (const std::vector<Piece>& pieces : cases) {
        EXPECT_EQ(offer(pieces), std::nullopt);
        for (int tick = 0; tick < 3; ++tick) ip_reass_tmr();
        EXPECT_NE(memoryInUse(), "");
        ip_reass_tmr();
        EXPECT_EQ(memoryInUse(), "");
    }
}

TEST_F(ReassemblyTest, HoldsTenBuffersAndMakesRoomAtTheExpenseOfOtherDatagrams) {
    std::vector<Piece> nine;
    for (uint16_t start = 0; start < 72; start += 8) nine.push_back({start, start + 8U, kMore});
    offer(nine);
    EXPECT_EQ(offer({{72, 80, kLast}}), datagram(80));

    offer(nine);
    EXPECT_EQ(offer({{72, 80, kMore}, {80, 88, kLast}}), std::nullopt) << "an eleventh buffer is too many";
    EXPECT_EQ(offer({{0, 8, kMore}, {8, 16, kLast}}, 2), datagram(16, 2));
    EXPECT_EQ(memoryInUse(), "");
}

TEST_F(ReassemblyTest, ASixthDatagramTakesTheRecordOfTheOldest) {
    for (uint16_t id = 1; id <= 6; ++id) {
        offer({{0, 8, kMore}}, id);
        if (id == 2) ip_reass_tmr();
    }
    for (uint16_t id = 2; id <= 6; ++id) EXPECT_EQ(offer({{8, 16, kLast}}, id), datagram(16, id));
    EXPECT_EQ(memoryInUse(), "");
}

}  // namespace
}  // namespace vadarovozu::test
