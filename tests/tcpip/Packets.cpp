#include "tests/tcpip/Packets.h"

#include <algorithm>
#include <array>
#include <bit>

namespace vadarovozu::test {
namespace {

void appendAddress(Bytes& bytes, ip_addr_t address) {
    for (const uint8_t byte : std::bit_cast<std::array<uint8_t, 4>>(address)) bytes.push_back(byte);
}

}  // namespace

Bytes join(ByteView front, ByteView back) {
    Bytes bytes(front.size() + back.size());
    std::ranges::copy(back, std::ranges::copy(front, bytes.begin()).out);
    return bytes;
}

void appendNumber(Bytes& bytes, uint32_t value, size_t size) {
    bytes.resize(bytes.size() + size);
    writeNumber(bytes, bytes.size() - size, value, size);
}

void writeNumber(Bytes& bytes, size_t offset, uint32_t value, size_t size) {
    for (; size > 0; --size, value >>= 8) bytes.at(offset + size - 1) = static_cast<uint8_t>(value);
}

uint32_t readNumber(ByteView bytes, size_t offset, size_t size) {
    uint32_t value = 0;
    for (const uint8_t byte : bytes.subspan(offset, size)) value = value << 8 | byte;
    return value;
}

uint16_t referenceChecksum(ByteView bytes) {
    uint32_t sum = 0;
    for (size_t index = 0; index < bytes.size(); ++index) {
        sum += index % 2 == 0 ? bytes[index] << 8 : bytes[index];
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

uint16_t referenceTcpChecksum(ip_addr_t src, ip_addr_t dest, ByteView segment) {
    Bytes pseudoHeader;
    appendAddress(pseudoHeader, src);
    appendAddress(pseudoHeader, dest);
    appendNumber(pseudoHeader, 6, 2);
    appendNumber(pseudoHeader, static_cast<uint32_t>(segment.size()), 2);
    return referenceChecksum(join(pseudoHeader, segment));
}

Bytes ipPacket(const IpFields& fields, ByteView payload) {
    const auto headerLength = static_cast<uint32_t>(20 + fields.options.size());
    Bytes header;
    appendNumber(header, 0x40 | headerLength / 4, 1);
    appendNumber(header, fields.tos, 1);
    appendNumber(header, headerLength + static_cast<uint32_t>(payload.size()), 2);
    appendNumber(header, fields.id, 2);
    appendNumber(header, (fields.more ? 0x2000 : 0) | fields.offset / 8, 2);
    appendNumber(header, fields.ttl, 1);
    appendNumber(header, fields.protocol, 1);
    appendNumber(header, 0, 2);
    appendAddress(header, fields.src);
    appendAddress(header, fields.dest);
    Bytes packet = join(join(header, fields.options), payload);
    repairIpChecksum(packet);
    return packet;
}

void repairIpChecksum(Bytes& packet) {
    constexpr size_t kChecksumOffset = 10;
    if (packet.size() < kChecksumOffset + 2) return;
    const size_t headerLength = std::min<size_t>((packet[0] & 0x0F) * 4, packet.size());
    writeNumber(packet, kChecksumOffset, 0, 2);
    writeNumber(packet, kChecksumOffset, referenceChecksum(ByteView(packet).first(headerLength)), 2);
}

Bytes tcpSegment(ip_addr_t src, ip_addr_t dest, const TcpFields& fields) {
    Bytes header;
    appendNumber(header, fields.srcPort, 2);
    appendNumber(header, fields.destPort, 2);
    appendNumber(header, fields.seq, 4);
    appendNumber(header, fields.ack, 4);
    appendNumber(header, static_cast<uint32_t>(5 + fields.options.size() / 4) << 12 | fields.flags, 2);
    appendNumber(header, fields.window, 2);
    appendNumber(header, 0, 4);
    Bytes segment = join(join(header, fields.options), fields.data);
    repairTcpChecksum(src, dest, segment);
    return segment;
}

void repairTcpChecksum(ip_addr_t src, ip_addr_t dest, Bytes& segment) {
    constexpr size_t kChecksumOffset = 16;
    if (segment.size() < kChecksumOffset + 2) return;
    writeNumber(segment, kChecksumOffset, 0, 2);
    writeNumber(segment, kChecksumOffset, referenceTcpChecksum(src, dest, segment), 2);
}

TcpFields tcpFieldsOf(ByteView frame) {
    const ByteView segment = frame.subspan(14 + 20);
    const auto data = segment.begin() + (segment[12] >> 4) * 4;
    return {.srcPort = static_cast<uint16_t>(readNumber(segment, 0, 2)),
            .destPort = static_cast<uint16_t>(readNumber(segment, 2, 2)),
            .seq = readNumber(segment, 4, 4),
            .ack = readNumber(segment, 8, 4),
            .flags = segment[13],
            .window = static_cast<uint16_t>(readNumber(segment, 14, 2)),
            .options = Bytes(segment.begin() + 20, data),
            .data = Bytes(data, segment.end())};
}

eth_addr macOf(ip_addr_t address) {
    const auto bytes = std::bit_cast<std::array<uint8_t, 4>>(address);
    return {{0x02, 0x00, bytes[0], bytes[1], bytes[2], bytes[3]}};
}

Bytes ethernetFrame(const eth_addr& dest, const eth_addr& src, ByteView payload, uint16_t type) {
    Bytes header = join(dest.addr, src.addr);
    appendNumber(header, type, 2);
    return join(header, payload);
}

Bytes ipFrame(const IpFields& fields, ByteView payload) {
    return ethernetFrame(macOf(fields.dest), macOf(fields.src), ipPacket(fields, payload));
}

}  // namespace vadarovozu::test
