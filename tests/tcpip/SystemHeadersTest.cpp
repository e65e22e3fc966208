// The stack's headers live beside the system's socket headers in one source file, as an offload engine's do, and
// its byte order and address parsing agree with the system's.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "tcpip/src/core/byte_order.h"
#include "tcpip/src/core/diagnostics.h"
#include "tcpip/src/core/err.h"
#include "tcpip/src/core/ipv4/inet_chksum.h"
#include "tcpip/src/core/ipv4/ip.h"
#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tcpip/src/core/ipv4/ip_frag.h"
#include "tcpip/src/core/mem.h"
#include "tcpip/src/core/memp.h"
#include "tcpip/src/core/netif.h"
#include "tcpip/src/core/netstack.h"
#include "tcpip/src/core/netstack_timers.h"
#include "tcpip/src/core/options.h"
#include "tcpip/src/core/pbuf.h"
#include "tcpip/src/core/poison.h"
#include "tcpip/src/core/sys_clock.h"
#include "tcpip/src/core/tcp.h"
#include "tcpip/src/core/tcp_arrival.h"
#include "tcpip/src/core/tcp_debug.h"
#include "tcpip/src/core/tcp_hdr.h"
#include "tcpip/src/core/tcp_in.h"
#include "tcpip/src/core/tcp_lists.h"
#include "tcpip/src/core/tcp_out.h"
#include "tcpip/src/core/tcp_packet.h"
#include "tcpip/src/core/tcp_pcb.h"
#include "tcpip/src/core/tcp_queue.h"
#include "tcpip/src/core/tcp_seg.h"
#include "tcpip/src/core/tcp_timers.h"
#include "tcpip/src/netif/etharp.h"

namespace vadarovozu {
namespace {

TEST(SystemHeadersTest, ByteOrderAgreesWithTheSystems) {
    for (const uint32_t value : {0x00000000U, 0x12345678U, 0x80000001U, 0xFFFFFFFFU}) {
        EXPECT_EQ(netstack_htonl(value), htonl(value));
        EXPECT_EQ(netstack_ntohl(value), ntohl(value));
        const auto half = static_cast<uint16_t>(value);
        EXPECT_EQ(netstack_htons(half), htons(half));
        EXPECT_EQ(netstack_ntohs(half), ntohs(half));
    }
}

// One difference is kept: a bare "0x" reads as 0 here, where the system refuses it.
TEST(SystemHeadersTest, AddressTextsAreReadAsTheSystemReadsThem) {
    const char* const texts[] = {
        "1.2.3.4",    "0.0.0.0",    "255.255.255.255", "10.0.0.1",  "192.168.1",   "127.1",      "16909060",
        "0x7f.1",     "0x7F000001", "017.1.2.3",       "0.0.0.010", "256.1.2.3",   "1.256.2.3",  "1.2.3.256",
        "256.1",      "1.16777216", "1.2.65536",       "08.1.2.3",  "0x1.2.3.4",   "09",         "1.2.3.4.5",
        "",           ".",          "1..2.3",          "1.2.3.",    "a.b.c.d",     "-1.2.3.4",   "4294967295",
        "4294967296", "0xFFFFFFFF", "0x100000000",     "1.0xFF.3",  "1.0x100.3.4", "0377.0.0.1", "0400.0.0.1",
    };
    for (const char* text : texts) {
        in_addr system{};
        ip_addr_t ours{};
        const bool systemAccepts = inet_aton(text, &system) != 0;
        EXPECT_EQ(ipaddr_aton(text, &ours), systemAccepts) << '"' << text << '"';
        if (systemAccepts) {
            EXPECT_EQ(ours.addr, system.s_addr) << '"' << text << '"';
        }
    }
}

}  // namespace
}  // namespace vadarovozu
