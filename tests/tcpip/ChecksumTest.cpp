#include "tcpip/src/core/ipv4/inet_chksum.h"
#include "tests/tcpip/StackTest.h"

namespace vadarovozu::test {
namespace {

using ChecksumTest = StackTest;

uint16_t checksumOf(ByteView bytes) {
    return netstack_ntohs(inet_chksum(bytes.data(), static_cast<uint16_t>(bytes.size())));
}

TEST_F(ChecksumTest, AgreesWithTheBookAtEveryLengthAndAlignment) {
    EXPECT_EQ(checksumOf(Bytes{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x220D) << "the example of RFC 1071";
    for (const Bytes& content : {noise(65535), Bytes(65535, 0xFF), Bytes(65535, 0)}) {
        EXPECT_EQ(checksumOf(content), referenceChecksum(content));
        for (size_t start = 0; start < 8; ++start) {
            for (size_t length = 0; length < 80; ++length) {
                const ByteView part = ByteView(content).subspan(start, length);
                ASSERT_EQ(checksumOf(part), referenceChecksum(part)) << start << "+" << length;
            }
        }
    }
}

TEST_F(ChecksumTest, DoesNotDependOnWhereAChainIsCut) {
    const ip_addr_t src = ip_addr_of(192, 168, 254, 3);
    const ip_addr_t dest = ip_addr_of(250, 251, 252, 253);
    const Bytes content = noise(31);
    const Bytes firstNine = join(ByteView(content).first(9), Bytes(22));
    for (size_t first = 0; first < 8; ++first) {
        for (size_t second = 0; second < 8; ++second) {
            const PbufPtr p = cutChain(content, {first, second, 5});
            EXPECT_EQ(netstack_ntohs(inet_chksum_pbuf(p.get())), referenceChecksum(content));
            EXPECT_EQ(netstack_ntohs(inet_chksum_pseudo(p.get(), &src, &dest, 6, 31)),
                      referenceTcpChecksum(src, dest, content));
            EXPECT_EQ(netstack_ntohs(inet_chksum_pseudo_partial(p.get(), &src, &dest, 6, 31, 9)),
                      referenceTcpChecksum(src, dest, firstNine));
        }
    }
}

}  // namespace
}  // namespace vadarovozu::test
