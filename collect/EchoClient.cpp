#include "collect/EchoClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::collect {

namespace {

class SocketFd {
public:
    explicit SocketFd(int fd) : fd_(fd) {}
    ~SocketFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketFd(const SocketFd&) = delete;
    SocketFd& operator=(const SocketFd&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::uint16_t checksum(const unsigned char* data, std::size_t len)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (len % 2)
        sum += static_cast<std::uint32_t>(data[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

in_addr resolve(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        throw EchoError("cannot resolve host '" + host + "': " + ::gai_strerror(rc));
    const in_addr addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return addr;
}

constexpr std::size_t kPayload = 32;

} // namespace

EchoReply IcmpEchoClient::ping(const std::string& host, int timeoutMs)
{
    const in_addr target = resolve(host);
    int fd = -1;
    if (kind_ != Socket::Raw)
        fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    const bool datagram = fd >= 0;
    if (fd < 0 && kind_ != Socket::Datagram)
        fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0)
        throw EchoError(std::string("cannot open an ICMP socket: ") + std::strerror(errno));
    SocketFd sock(fd);
    if (datagram) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    }

    const std::uint16_t seq = ++sequence_;
    const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
    unsigned char packet[sizeof(icmphdr) + kPayload] = {};
    auto* icmp = reinterpret_cast<icmphdr*>(packet);
    icmp->type = ICMP_ECHO;
    icmp->un.echo.id = htons(id);
    icmp->un.echo.sequence = htons(seq);
    for (std::size_t i = 0; i < kPayload; ++i)
        packet[sizeof(icmphdr) + i] = static_cast<unsigned char>('a' + i % 23);
    icmp->checksum = htons(checksum(packet, sizeof packet));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;

    EchoReply reply;
    reply.sequence = seq;
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    auto elapsedMs = [&] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
    };
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        // An unreachable network is a request that got no answer, not a client failure.
        while (Steady::now() < deadline)
            ::poll(nullptr, 0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - Steady::now()).count()) + 1);
        reply.timeMs = elapsedMs();
        return reply;
    }

    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        unsigned char buf[1500];
        char control[128];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n <= 0)
            continue;
        const unsigned char* data = buf;
        std::size_t len = static_cast<std::size_t>(n);
        int ttl = 0;
        std::size_t ipHeader = 20;
        if (!datagram) {
            // A raw socket hands over the IP header too.
            if (len < sizeof(iphdr))
                continue;
            const auto* ip = reinterpret_cast<const iphdr*>(data);
            ipHeader = static_cast<std::size_t>(ip->ihl) * 4;
            if (len < ipHeader + sizeof(icmphdr))
                continue;
            ttl = ip->ttl;
            data += ipHeader;
            len -= ipHeader;
        } else {
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            if (len < sizeof(icmphdr))
                continue;
        }
        const auto* answer = reinterpret_cast<const icmphdr*>(data);
        if (answer->type != ICMP_ECHOREPLY)
            continue;
        // The kernel sets the identifier of a datagram socket's requests itself.
        if (!datagram && ntohs(answer->un.echo.id) != id)
            continue;
        if (ntohs(answer->un.echo.sequence) != seq)
            continue;
        reply.answered = true;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        reply.source = text;
        reply.bytes = static_cast<int>(len + ipHeader);
        reply.ttl = static_cast<std::uint8_t>(ttl);
        reply.timeMs = elapsedMs();
        return reply;
    }
    reply.timeMs = elapsedMs();
    return reply;
}

} // namespace qv::collect
