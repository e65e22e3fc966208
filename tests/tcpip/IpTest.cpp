#include <new>

#include <gmock/gmock.h>

#include "tcpip/src/core/ipv4/ip.h"
#include "tcpip/src/core/memp.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;

constexpr ip_addr_t kUs = ip_addr_of(10, 0, 0, 1);
constexpr ip_addr_t kPeer = ip_addr_of(10, 0, 0, 2);

class IpTest : public StackTest {
protected:
    IpTest() {
        port.output = [](netif* self, pbuf* packet, const ip_addr_t*) { return self->linkoutput(self, packet); };
        netif_set_default(&port);
    }

    /// A request to a port where nobody listens.
    static Bytes request(const IpFields& fields) {
        return ipPacket(fields, tcpSegment(fields.src, fields.dest, {.destPort = 9, .flags = kSyn}));
    }

    /// TCP answers a `request` with a reset, which shows that it arrived.
    bool reachesTcp(const Bytes& packet) {
        EXPECT_EQ(ip_input(cutChain(packet, {}).release(), &port), ERR_OK);
        EXPECT_TRUE(!current_netif && !current_header && ip_addr_is_any(current_iphdr_src));
        return !port.takeSent().empty();
    }

    TestInterface port{kUs};  ///< Sends bare IP packets.
};

TEST_F(IpTest, DeliversPacketsWithOptionsOrPaddingWhateverTheirTtl) {
    EXPECT_TRUE(reachesTcp(request({.src = kPeer, .dest = kUs, .ttl = 0})));
    EXPECT_TRUE(reachesTcp(request({.src = kPeer, .dest = kUs, .options = Bytes(8, 1)})));
    EXPECT_TRUE(reachesTcp(join(request({.src = kPeer, .dest = kUs}), noise(6))));
}

TEST_F(IpTest, DropsPacketsWithBadHeaders) {
    const Bytes good = request({.src = kPeer, .dest = kUs});
    const struct {
        const char* fault;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"version 6", 0, 0x65},
        {"header of 16 bytes", 0, 0x44},
        {"header of 0 bytes", 0, 0x40},
        {"header beyond the end", 0, 0x4B},
        {"total length beyond the end", 3, 41},
        {"total length of 19", 3, 19},
        {"total length of 0", 3, 0},
        {"not TCP", 9, 17},
    };
    for (const auto& [fault, offset, value] : cases) {
        Bytes packet = good;
        packet[offset] = value;
        repairIpChecksum(packet);
        EXPECT_FALSE(reachesTcp(packet)) << fault;
    }

    Bytes corrupted = good;
    corrupted[8] ^= 1;
    EXPECT_FALSE(reachesTcp(corrupted));
    EXPECT_FALSE(reachesTcp(Bytes(good.begin(), good.begin() + 3)));
}

TEST_F(IpTest, AcceptsPacketsFromOneHostToAnyInterfaceThatIsUp) {
    TestInterface other(ip_addr_of(10, 0, 9, 1));
    EXPECT_TRUE(reachesTcp(request({.src = kPeer, .dest = other.ip_addr})));
    netif_set_down(&other);
    EXPECT_FALSE(reachesTcp(request({.src = kPeer, .dest = other.ip_addr})));
    EXPECT_FALSE(reachesTcp(request({.src = kPeer, .dest = ip_addr_of(10, 0, 0, 3)})));
    for (const ip_addr_t src : {ip_addr_any, ip_addr_broadcast, ip_addr_of(10, 0, 0, 255), ip_addr_of(224, 0, 0, 5)}) {
        EXPECT_FALSE(reachesTcp(request({.src = src, .dest = kUs}))) << ipaddr_ntoa(&src);
    }
}

TEST_F(IpTest, PublishesThePacketDuringDeliveryAndWithdrawsItWhenTheOwnerThrows) {
    port.onSend = [&](const pbuf*) {
        EXPECT_EQ(current_netif, &port);
        EXPECT_EQ(uint16_t{current_header->id}, 77);
        EXPECT_EQ(current_iphdr_src, kPeer);
        EXPECT_EQ(current_iphdr_dest, kUs);
        throw std::bad_alloc();
    };
    EXPECT_THROW(port.receive(ethernetFrame(ethzero, ethzero, request({.src = kPeer, .dest = kUs, .id = 77}))),
                 std::bad_alloc);
    EXPECT_EQ(current_netif, nullptr);
    EXPECT_EQ(current_iphdr_dest, ip_addr_any);
}

TEST_F(IpTest, BuildsHeadersWithConsecutiveIdentifications) {
    const Bytes data = noise(33);
    const ip_addr_t alias = ip_addr_of(10, 0, 0, 7);
    for (const ip_addr_t* src : {static_cast<const ip_addr_t*>(nullptr), &ip_addr_any, &alias}) {
        EXPECT_EQ(ip_output(cutChain(data, {5}, PBUF_IP).get(), src, &kPeer, 9, 4, 17), ERR_OK);
    }
    const std::vector<Bytes> sent = port.takeSent();
    auto id = static_cast<uint16_t>(readNumber(sent.at(0), 4, 2));
    for (size_t index = 0; index < 3; ++index) {
        const ip_addr_t src = index < 2 ? kUs : alias;
        EXPECT_EQ(sent.at(index),
                  ipPacket({.src = src, .dest = kPeer, .id = id++, .protocol = 17, .ttl = 9, .tos = 4}, data));
    }

    EXPECT_EQ(ip_output(poolChain(data).get(), nullptr, &kPeer, 9, 4, 17), ERR_BUF);
    netif_set_down(&port);
    EXPECT_EQ(ip_output(poolChain(data, PBUF_IP).get(), nullptr, &kPeer, 9, 4, 17), ERR_RTE);
}

TEST_F(IpTest, CutsPacketsToTheMtuAndLeavesTheOriginalAsItWas) {
    const Bytes data = noise(1108);
    const auto part = [&](uint16_t base, uint16_t start, size_t length, bool more) {
        return ipPacket(
            {.src = kUs, .dest = kPeer, .id = 5, .offset = static_cast<uint16_t>(base + start), .more = more},
            ByteView(data).subspan(start, length));
    };
    // The second packet is itself a fragment from the middle of a datagram.
    for (const auto& [base, more] : {std::pair<uint16_t, bool>{0, false}, {800, true}}) {
        const Bytes whole = part(base, 0, data.size(), more);
        const PbufPtr packet = cutChain(whole, {20, 101, 0, 700});
        port.mtu = 576;
        EXPECT_EQ(ip_output_if(packet.get(), nullptr, nullptr, 0, 0, 0, &port), ERR_OK);
        EXPECT_THAT(port.takeSent(), ElementsAre(part(base, 0, 552, true), part(base, 552, 556, more)));

        for (const uint16_t mtu : {uint16_t{1128}, uint16_t{0}}) {
            port.mtu = mtu;
            EXPECT_EQ(ip_output_if(packet.get(), nullptr, nullptr, 0, 0, 0, &port), ERR_OK);
            EXPECT_THAT(port.takeSent(), ElementsAre(whole));
        }
    }
}

TEST_F(IpTest, ReportsAPacketThatCannotBeCut) {
    const auto send = [&] { return ip_output(cutChain(noise(200), {50}, PBUF_IP).get(), nullptr, &kPeer, 1, 0, 6); };
    port.mtu = 27;
    EXPECT_EQ(send(), ERR_VAL);

    port.mtu = 60;
    std::vector<void*> taken(14);
    for (void*& element : taken) element = memp_malloc(MEMP_FRAG_PBUF);
    EXPECT_EQ(send(), ERR_MEM);
    EXPECT_EQ(port.takeSent().size(), 1U) << "the second fragment spans two buffers";
    for (void* element : taken) memp_free(MEMP_FRAG_PBUF, element);
}

}  // namespace
}  // namespace vadarovozu::test
