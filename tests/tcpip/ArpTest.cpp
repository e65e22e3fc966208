#include <functional>
#include <optional>
#include <utility>

#include <gmock/gmock.h>

#include "tcpip/src/core/options.h"
#include "tcpip/src/netif/etharp.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr ip_addr_t kUs = ip_addr_of(10, 0, 0, 1);
constexpr ip_addr_t kPeer = ip_addr_of(10, 0, 0, 2);

ip_addr_t host(int number) {
    return ip_addr_of(10, 0, 0, static_cast<uint8_t>(10 + number));
}

class ArpTest : public StackTest {
protected:
    err_t send(ip_addr_t to, const Bytes& packet = noise(30)) {
        return etharp_output(&port, cutChain(packet, {7}, PBUF_LINK).get(), &to);
    }

    std::optional<eth_addr> resolve(ip_addr_t address) {
        const eth_addr* mac = nullptr;
        const ip_addr_t* found = nullptr;
        if (etharp_find_addr(&port, &address, &mac, &found) < 0) return std::nullopt;
        EXPECT_EQ(*found, address);
        return *mac;
    }

    /// A packet that the IP layer will drop.
    static Bytes packetFrom(ip_addr_t sender) { return ipPacket({.src = sender, .dest = kUs, .protocol = 17}, {}); }

    static Bytes frameTo(const eth_addr& mac, const Bytes& packet = noise(30)) {
        return ethernetFrame(mac, macOf(kUs), packet);
    }

    TestInterface port{kUs};
};

TEST_F(ArpTest, LearnsTheSendersOfIpFramesForGoodAndFollowsTheirMoves) {
    port.receive(ethernetFrame(ethzero, macOf(kPeer), packetFrom(kPeer)));
    for (int tick = 0; tick < 300; ++tick) etharp_tmr();
    EXPECT_EQ(send(kPeer), ERR_OK);

    const eth_addr moved{{2, 9, 9, 9, 9, 9}};
    port.receive(ethernetFrame(ethzero, moved, packetFrom(kPeer)), 34);
    EXPECT_EQ(send(kPeer), ERR_OK);
    EXPECT_THAT(port.takeSent(), ElementsAre(frameTo(macOf(kPeer)), frameTo(moved)));

    EXPECT_EQ(etharp_remove_static_entry(&kPeer), ERR_OK);
    EXPECT_EQ(etharp_remove_static_entry(&kPeer), ERR_MEM);
    EXPECT_EQ(send(kPeer), ERR_OK);
    EXPECT_THAT(port.takeSent(), IsEmpty());
    EXPECT_EQ(etharp_remove_static_entry(&kPeer), ERR_ARG) << "the entry is pending";
}

TEST_F(ArpTest, LearnsNothingFromOtherFrames) {
    const ip_addr_t sender = ip_addr_of(10, 0, 0, 0);  // What a frame that lacks the last byte could be taken for.
    const Bytes good = ethernetFrame(macOf(kUs), macOf(sender), packetFrom(sender));
    for (const size_t length : {0, 14, 15, 29, 30, 33}) port.receive(ByteView(good).first(length));
    for (const uint16_t type : {uint16_t{0x0806}, uint16_t{0x8100}}) {
        port.receive(ethernetFrame(macOf(kUs), macOf(sender), packetFrom(sender), type));
    }
    port.flags ^= kNetifArp;
    port.receive(good);
    port.flags ^= kNetifArp;
    EXPECT_EQ(resolve(sender), std::nullopt);
    port.receive(good);
    EXPECT_EQ(resolve(sender), macOf(sender));

    for (const ip_addr_t stranger : {ip_addr_of(10, 0, 1, 2), ip_addr_of(10, 0, 0, 255)}) {
        port.receive(ethernetFrame(macOf(kUs), macOf(stranger), packetFrom(stranger)));
        EXPECT_EQ(resolve(stranger), std::nullopt);
    }
    EXPECT_THAT(port.takeSent(), IsEmpty());
}

TEST_F(ArpTest, LearnsOnlyFromPacketsThatTheIpLayerTakesInSoThatGarbageCannotFillTheTable) {
    const auto spoil = [](void (*change)(Bytes&)) {
        return [change](ip_addr_t sender) {
            Bytes packet = packetFrom(sender);
            change(packet);
            return packet;
        };
    };
    const std::pair<const char*, std::function<Bytes(ip_addr_t)>> kinds[] = {
        {"a wrong checksum", spoil([](Bytes& packet) { packet[10] ^= 1; })},
        {"version 6", spoil([](Bytes& packet) {
             packet[0] = 0x65;
             repairIpChecksum(packet);
         })},
        {"a total length beyond the frame", spoil([](Bytes& packet) {
             ++packet[3];
             repairIpChecksum(packet);
         })},
        {"for another host", [](ip_addr_t sender) { return ipPacket({.src = sender, .dest = kPeer}, {}); }},
    };
    for (const auto& [kind, packetOf] : kinds) {
        SCOPED_TRACE(kind);
        for (int number = 0; number < kArpTableSize; ++number) {
            port.receive(ethernetFrame(macOf(kUs), macOf(host(number)), packetOf(host(number))));
        }
        EXPECT_EQ(resolve(host(0)), std::nullopt);
        EXPECT_EQ(send(kPeer), ERR_OK) << "the table has room for a new destination";
        EXPECT_EQ(etharp_remove_static_entry(&kPeer), ERR_ARG) << "which waits for its address";
    }
}

TEST_F(ArpTest, TheNewestPacketWaitsForItsAddressForTwoTicks) {
    EXPECT_EQ(send(kPeer, noise(30, 1)), ERR_OK);
    EXPECT_EQ(send(kPeer, noise(30, 2)), ERR_OK);
    EXPECT_EQ(send(host(1)), ERR_OK);
    EXPECT_EQ(send(host(2)), ERR_OK);
    EXPECT_EQ(resolve(kPeer), std::nullopt);
    etharp_tmr();

    port.receive(ethernetFrame(macOf(kUs), macOf(kPeer), packetFrom(kPeer)));
    TestInterface other(ip_addr_of(10, 0, 9, 1));
    other.addNeighbour(host(1));
    etharp_tmr();
    port.addNeighbour(host(2));

    EXPECT_THAT(port.takeSent(), ElementsAre(frameTo(macOf(kPeer), noise(30, 2))));
    EXPECT_THAT(other.takeSent(), ElementsAre(ethernetFrame(macOf(host(1)), macOf(other.ip_addr), noise(30))));
}

TEST_F(ArpTest, AWaitingPacketIsCopiedUnlessItIsConstant) {
    Bytes frame(16000);
    for (const auto& [type, result] : {std::pair{PBUF_REF, ERR_MEM}, {PBUF_ROM, ERR_OK}}) {
        const PbufPtr tooLargeToCopy(pbuf_alloc(PBUF_RAW, 16000, type));
        tooLargeToCopy->payload = frame.data();
        EXPECT_EQ(etharp_query(&port, &kPeer, tooLargeToCopy.get()), result);
    }
    port.addNeighbour(kPeer);
    EXPECT_EQ(port.takeSent().size(), 1U);
}

TEST_F(ArpTest, ChoosesTheDestinationByTheKindOfAddress) {
    const ip_addr_t faraway = ip_addr_of(8, 8, 4, 4);
    const ip_addr_t linkLocal = ip_addr_of(169, 254, 3, 4);
    EXPECT_EQ(send(faraway), ERR_RTE);
    netif_set_gw(&port, &kPeer);
    port.addNeighbour(kPeer);
    port.addNeighbour(linkLocal);

    const std::pair<ip_addr_t, eth_addr> cases[] = {
        {faraway, macOf(kPeer)},
        {linkLocal, macOf(linkLocal)},
        {ip_addr_broadcast, ethbroadcast},
        {ip_addr_of(10, 0, 0, 255), ethbroadcast},
        {ip_addr_of(239, 0x81, 2, 3), {{0x01, 0x00, 0x5E, 0x01, 2, 3}}},
    };
    for (const auto& [address, mac] : cases) {
        EXPECT_EQ(send(address), ERR_OK);
        EXPECT_THAT(port.takeSent(), ElementsAre(frameTo(mac))) << ipaddr_ntoa(&address);
    }
    EXPECT_EQ(etharp_output(&port, poolChain(noise(30)).get(), &kPeer), ERR_BUF);
}

TEST_F(ArpTest, StaticEntriesNeedAnInterfaceAndAUnicastAddress) {
    const eth_addr mac = macOf(kPeer);
    const ip_addr_t unrouted = ip_addr_of(11, 0, 0, 2);
    EXPECT_EQ(etharp_add_static_entry_netif(nullptr, &kPeer, &mac), ERR_RTE);
    EXPECT_EQ(etharp_add_static_entry(&unrouted, &mac), ERR_RTE);
    for (const ip_addr_t address : {ip_addr_any, ip_addr_broadcast, ip_addr_of(224, 0, 0, 1)}) {
        EXPECT_EQ(etharp_add_static_entry_netif(&port, &address, &mac), ERR_ARG);
        EXPECT_EQ(etharp_query(&port, &address, nullptr), ERR_ARG);
    }
    EXPECT_EQ(etharp_add_static_entry(&kPeer, &mac), ERR_OK);
    EXPECT_EQ(resolve(kPeer), mac);
    EXPECT_EQ(etharp_remove_static_entry(&kPeer), ERR_OK);
}

TEST_F(ArpTest, AFullTableGivesUpThePendingEntryThatLosesLeast) {
    for (int number = 0; number < 124; ++number) port.addNeighbour(host(number));
    const ip_addr_t older = host(200);
    const ip_addr_t newer = host(201);
    const ip_addr_t withoutPacket = host(202);
    send(older);
    etharp_tmr();
    EXPECT_EQ(etharp_query(&port, &withoutPacket, nullptr), ERR_RTE);
    send(newer);

    const auto isPending = [](ip_addr_t address) { return etharp_remove_static_entry(&address) == ERR_ARG; };
    int number = 124;
    for (const ip_addr_t next : {withoutPacket, older, newer}) {
        EXPECT_TRUE(isPending(next));
        port.addNeighbour(host(number++));
        EXPECT_FALSE(isPending(next));
    }
    for (number = 0; number < 127; ++number) EXPECT_EQ(resolve(host(number)), macOf(host(number)));
    EXPECT_EQ(send(kPeer), ERR_MEM);
}

}  // namespace
}  // namespace vadarovozu::test
