/*
 * Builds ICMP echo requests and matches received bytes against them, all in memory. Multi-byte
 * fields pass through putWord and word, which write and read the high byte first, whatever the
 * host's byte order. answersRequest cuts a raw packet down to its ICMP part, so the checks that
 * follow use the same offsets for both socket kinds.
 */
#include "collect/EchoPacket.h"

#include <netinet/ip.h>
#include <netinet/ip_icmp.h>

namespace qv::collect {

namespace {

constexpr std::size_t kPayload = 32;
constexpr std::size_t kIcmpHeader = 8;

// Sums big-endian 16-bit words, folds the carries back in and inverts the result: bytes 08 00 00
// 01 sum to 0x0801 and give 0xF7FE.
std::uint16_t checksum(std::span<const unsigned char> data)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (data.size() % 2)
        sum += static_cast<std::uint32_t>(data.back() << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t word(std::span<const unsigned char> data, std::size_t at)
{
    return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

void putWord(std::vector<unsigned char>& data, std::size_t at, std::uint16_t value)
{
    data[at] = static_cast<unsigned char>(value >> 8);
    data[at + 1] = static_cast<unsigned char>(value & 0xFF);
}

} // namespace

std::vector<unsigned char> echoRequestMessage(const EchoRequest& request)
{
    std::vector<unsigned char> message(kIcmpHeader + kPayload, 0);
    message[0] = ICMP_ECHO;
    putWord(message, 4, request.id);
    putWord(message, 6, request.sequence);
    for (std::size_t i = 0; i < kPayload; ++i)
        message[kIcmpHeader + i] = static_cast<unsigned char>('a' + i % 23);
    // Must come last: the sum covers the whole message while its own field is still 0, and a later
    // write would invalidate it.
    putWord(message, 2, checksum(message));
    return message;
}

bool answersRequest(std::span<const unsigned char> packet, std::uint32_t sender, const EchoRequest& request,
                    IcmpEchoClient::Socket kind)
{
    if (sender != request.target)
        return false;
    const bool raw = kind == IcmpEchoClient::Socket::Raw;
    if (raw) {
        // IPv4, and a header of at least its 20 fixed bytes that the packet holds whole.
        if (packet.empty() || packet[0] >> 4 != 4)
            return false;
        // The low nibble counts 4-byte words: 0x45 gives 5 * 4 = 20 bytes.
        const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        if (header < sizeof(iphdr) || packet.size() < header)
            return false;
        packet = packet.subspan(header);
    }
    if (packet.size() < kIcmpHeader || packet[0] != ICMP_ECHOREPLY)
        return false;
    if (raw && word(packet, 4) != request.id)
        return false;
    return word(packet, 6) == request.sequence;
}

} // namespace qv::collect
