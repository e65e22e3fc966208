#include "tcpip/src/core/ipv4/ip.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using InterfaceTest = StackTest;

netif* routeTo(ip_addr_t address) {
    return ip_route(&address);
}

TEST_F(InterfaceTest, OneWhoseInitRefusesUsesUpANumberButIsNotListed) {
    const TestInterface first(ip_addr_of(10, 0, 0, 1));
    netif refused{};
    const netif_init_fn refuse = [](netif*) { return ERR_VAL; };
    EXPECT_EQ(netif_add(&refused, nullptr, nullptr, nullptr, nullptr, refuse, nullptr), nullptr);
    const TestInterface third(ip_addr_of(10, 0, 1, 1));

    EXPECT_EQ(third.num, static_cast<uint8_t>(first.num + 2));
    EXPECT_EQ(netif_list, &third);
    EXPECT_EQ(third.next, &first);
    netif_remove(&refused);
    netif_remove(nullptr);
    EXPECT_EQ(netif_list, &third);
    expectFatal([&] { netif_add(&refused, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
                "No init function given", "src/core/netif");
}

TEST_F(InterfaceTest, IsFoundByItsLettersAndNumber) {
    TestInterface one(ip_addr_of(10, 0, 0, 1));
    TestInterface three(ip_addr_of(10, 0, 1, 1));
    one.num = 1;
    three.num = 3;
    EXPECT_EQ(netif_find("et1"), &one);
    EXPECT_EQ(netif_find("et3"), &three);
    for (const char* name : {"et2", "ex1", "et", "e", ""}) EXPECT_EQ(netif_find(name), nullptr) << name;
    EXPECT_EQ(netif_find(nullptr), nullptr);
}

TEST_F(InterfaceTest, RoutesTakeTheNewestMatchThatIsUpAndThenTheDefault) {
    TestInterface wide(ip_addr_of(10, 0, 0, 1), ip_addr_of(255, 0, 0, 0));
    TestInterface narrow(ip_addr_of(10, 0, 1, 1));
    const ip_addr_t onBoth = ip_addr_of(10, 0, 1, 2);
    const ip_addr_t faraway = ip_addr_of(11, 0, 0, 1);
    EXPECT_EQ(routeTo(onBoth), &narrow);
    EXPECT_EQ(routeTo(ip_addr_of(10, 0, 2, 2)), &wide);
    EXPECT_EQ(routeTo(faraway), nullptr);

    netif_set_default(&narrow);
    netif_set_link_down(&narrow);
    EXPECT_EQ(narrow.flags & kNetifLinkUp, 0);
    EXPECT_EQ(routeTo(faraway), &narrow);

    netif_set_down(&narrow);
    EXPECT_EQ(routeTo(onBoth), &wide);
    EXPECT_EQ(routeTo(faraway), nullptr);

    netif_set_link_up(&narrow);
    netif_set_up(&narrow);
    EXPECT_EQ(routeTo(faraway), &narrow);
    EXPECT_TRUE(narrow.takeSent().empty()) << "no announcement is ever sent";

    netif_remove(&narrow);
    EXPECT_FALSE(netif_is_up(&narrow));
    EXPECT_EQ(netif_default, nullptr);
    EXPECT_EQ(netif_list, &wide);
}

}  // namespace
}  // namespace vadarovozu::test
