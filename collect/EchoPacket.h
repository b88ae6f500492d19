#pragma once

#include "collect/EchoClient.h"

#include <cstdint>
#include <span>
#include <vector>

namespace qv::collect {

// ICMP echo messages as bytes, apart from any socket.

// One echo request: identifier and sequence number in host order, and the IPv4 address it
// is sent to in network order (as in in_addr::s_addr).
struct EchoRequest {
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    std::uint32_t target = 0;
};

// The ICMP message of request: the 8-byte header, checksum set, and 32 bytes of data.
std::vector<unsigned char> echoRequestMessage(const EchoRequest& request);

// True when packet, as one receive returned it from sender (network order), is the answer
// to request: an echo reply from request.target carrying its sequence number and, on a raw
// socket, its identifier (a datagram socket's kernel sets and filters the identifier
// itself). kind is the socket it came through: Socket::Raw when the packet starts with its
// IP header, any other when it is the ICMP message alone. Another host's answer, an answer
// to another request, an ICMP error (destination unreachable quotes our request) and a
// packet too short for its headers are not.
bool answersRequest(std::span<const unsigned char> packet, std::uint32_t sender, const EchoRequest& request,
                    IcmpEchoClient::Socket kind);

} // namespace qv::collect
