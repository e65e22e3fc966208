#pragma once

// Packets as plain bytes. Nothing here uses the stack's own code for layouts or checksums, so that it can judge them.

#include <cstdint>
#include <span>
#include <vector>

#include "tcpip/src/core/ipv4/ip_addr.h"
#include "tcpip/src/netif/etharp.h"
#include "tests/support/Noise.h"

namespace vadarovozu::test {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

Bytes join(ByteView front, ByteView back);

/// Appends the low `size` bytes of a number, most significant first.
void appendNumber(Bytes& bytes, uint32_t value, size_t size);
void writeNumber(Bytes& bytes, size_t offset, uint32_t value, size_t size);
uint32_t readNumber(ByteView bytes, size_t offset, size_t size);

/// The Internet checksum, done by the book, in host order.
uint16_t referenceChecksum(ByteView bytes);

/// The same over a TCP segment behind its pseudo header.
uint16_t referenceTcpChecksum(ip_addr_t src, ip_addr_t dest, ByteView segment);

struct IpFields {
    ip_addr_t src;
    ip_addr_t dest;
    uint16_t id = 0;
    uint16_t offset = 0;  ///< In bytes.
    bool more = false;
    uint8_t protocol = 6;
    uint8_t ttl = 64;
    uint8_t tos = 0;
    Bytes options = {};
};

Bytes ipPacket(const IpFields& fields, ByteView payload);

/// Makes the checksum fit a header that has been tampered with, over as much of it as the packet has.
void repairIpChecksum(Bytes& packet);

constexpr uint8_t kFin = 0x01;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kRst = 0x04;
constexpr uint8_t kPsh = 0x08;
constexpr uint8_t kAck = 0x10;

struct TcpFields {
    uint16_t srcPort = 0;
    uint16_t destPort = 0;
    uint32_t seq = 0;
    uint32_t ack = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    Bytes options = {};
    Bytes data = {};
};

/// Header and data, with the checksum for a journey from `src` to `dest`.
Bytes tcpSegment(ip_addr_t src, ip_addr_t dest, const TcpFields& fields);

void repairTcpChecksum(ip_addr_t src, ip_addr_t dest, Bytes& segment);

/// The segment in a frame that the stack sent in one piece.
TcpFields tcpFieldsOf(ByteView frame);

/// The MAC address that the tests give to the host with that address.
eth_addr macOf(ip_addr_t address);

Bytes ethernetFrame(const eth_addr& dest, const eth_addr& src, ByteView payload, uint16_t type = 0x0800);

/// An IP packet in a frame between the MAC addresses of its two hosts.
Bytes ipFrame(const IpFields& fields, ByteView payload);

}  // namespace vadarovozu::test
