#include <gtest/gtest.h>

#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tests/tcpip/StackHarness.h"

namespace vadarovozu::test {
namespace {

TEST(AddressTest, ReadsEveryNotation) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1", "10.0.0.1"},          {"0x0A000001", "10.0.0.1"},
        {"167772161", "10.0.0.1"},         {"10.1", "10.0.0.1"},
        {"1.0xffffff", "1.255.255.255"},   {"1.2.65535", "1.2.255.255"},
        {"012.0Xf.0.00", "10.15.0.0"},     {"0x.1.2.3", "0.1.2.3"},
        {"1.2.3.4\tand so on", "1.2.3.4"}, {"255.255.255.255", "255.255.255.255"},
    };
    for (const auto& [text, dotted] : cases) {
        ip_addr_t address{};
        EXPECT_TRUE(ipaddr_aton(text, &address)) << text;
        EXPECT_STREQ(ipaddr_ntoa(&address), dotted);
    }
    EXPECT_EQ(ipaddr_addr("1.2.3.4"), 0x04030201U);
}

TEST(AddressTest, RefusesWhatIsNoAddress) {
    for (const char* text :
         {"",          " 1",        "-1",       "+1",       "a",          "1.",         ".1",
          "1..2",      "1.2.3.4.5", "1.2.3.4.", "1.2.3.4x", "10.0.0.256", "1.2.65536",  "1.0x1000000",
          "256.0.0.1", "1.256.3",   "1.2.3.08", "09.1",     "1.2.3.1f",   "4294967296", "0x100000001"}) {
        EXPECT_FALSE(ipaddr_aton(text, nullptr)) << text;
        EXPECT_EQ(ipaddr_addr(text), 0xFFFFFFFF) << text;
    }
}

TEST(AddressTest, WritesOnlyIntoABufferThatHoldsTheTerminator) {
    const ip_addr_t address = ip_addr_of(10, 0, 0, 1);
    char buffer[9];
    EXPECT_EQ(ipaddr_ntoa_r(&address, buffer, 8), nullptr);
    EXPECT_STREQ(ipaddr_ntoa_r(&address, buffer, 9), "10.0.0.1");
}

TEST(AddressTest, TellsValidNetmasks) {
    for (const char* mask : {"0", "128.0.0.0", "255.255.254.0", "255.255.255.255"}) {
        EXPECT_TRUE(ip4_addr_netmask_valid({ipaddr_addr(mask)})) << mask;
    }
    for (const char* mask : {"0.0.0.255", "255.0.255.0", "255.255.255.253"}) {
        EXPECT_FALSE(ip4_addr_netmask_valid({ipaddr_addr(mask)})) << mask;
    }
}

TEST(AddressTest, ASubnetHasABroadcastAddressOnlyWhereTheInterfaceCanBroadcast) {
    TestInterface port(ip_addr_of(10, 0, 0, 1));
    const auto isBroadcast = [&](const char* text) { return ip4_addr_isbroadcast({ipaddr_addr(text)}, &port); };
    EXPECT_TRUE(isBroadcast("10.0.0.255"));
    EXPECT_FALSE(isBroadcast("10.0.1.255"));
    EXPECT_FALSE(isBroadcast("10.0.0.254"));
    netif_set_netmask(&port, &ip_addr_broadcast);
    EXPECT_FALSE(isBroadcast("10.0.0.1"));

    const ip_addr_t mask = ip_addr_of(255, 255, 255, 0);
    netif_set_netmask(&port, &mask);
    port.flags = kNetifUp;
    EXPECT_FALSE(isBroadcast("10.0.0.255"));
    EXPECT_TRUE(isBroadcast("255.255.255.255"));
    EXPECT_TRUE(isBroadcast("0.0.0.0"));
}

}  // namespace
}  // namespace vadarovozu::test
