/*
 * Sends ICMP echo requests over IPv4 and waits for the matching answer, after turning a host name
 * into an address within a time limit. A request goes through name look-up, opening a socket for
 * that one request, sending, and a receive loop that runs until an answer matches or the deadline
 * passes. Silence comes back as an unanswered reply, whereas a failed look-up or socket throws
 * EchoError. The socket-opening helper also serves a check that reports why no ICMP socket can be
 * had.
 */
#include "collect/EchoClient.h"

#include "collect/EchoPacket.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::collect {

namespace {

// Sole owner of a descriptor, closed on scope exit; a negative value means none. Copying is
// deleted because two owners would close the same number twice, possibly hitting a descriptor
// reused in between.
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

// An ICMP socket of the kind asked for; Socket::Any tries a datagram socket first, then a
// raw one. When none opens, fd is -1 and why holds the system's error for each kind tried.
struct IcmpSocket {
    int fd = -1;
    bool datagram = false;
    std::string why;
};

// The caller must close the returned fd. Test fd for success, not why: with Socket::Any, a refused
// datagram socket followed by a working raw one leaves why filled beside a valid fd.
IcmpSocket openIcmpSocket(IcmpEchoClient::Socket kind)
{
    using Socket = IcmpEchoClient::Socket;
    IcmpSocket s;
    auto attempt = [&s](int type, const char* name) {
        s.fd = ::socket(AF_INET, type, IPPROTO_ICMP);
        if (s.fd < 0)
            s.why += std::string(s.why.empty() ? "" : "; ") + name + " socket: " + std::strerror(errno);
        return s.fd >= 0;
    };
    if (kind != Socket::Raw && attempt(SOCK_DGRAM, "datagram")) {
        s.datagram = true;
        return s;
    }
    if (kind != Socket::Datagram)
        attempt(SOCK_RAW, "raw");
    return s;
}

std::string programPath()
{
    // The error_code overload keeps an unreadable link from throwing; the operator's text then
    // shows a placeholder instead of the path.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("<program>") : path.string();
}

// The host's address when it is written in dotted decimal.
std::optional<in_addr> numericAddress(const std::string& host)
{
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1)
        return addr;
    return std::nullopt;
}

// One look-up, shared by the thread that runs it and the caller that waits for it: whoever
// ends last frees it.
struct LookUp {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string address;
    std::string error;
};

} // namespace

std::string systemResolve(const std::string& host)
{
    addrinfo hints{};
    // Restricting the look-up to IPv4 is what makes the cast to sockaddr_in below valid. Only the
    // first address found is used.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found)
        throw EchoError("cannot resolve host '" + host + "': " + ::gai_strerror(rc));
    // Copied out because the list that holds it is freed next.
    const in_addr addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr, text, sizeof text);
    return text;
}

std::string IcmpEchoClient::resolve(const std::string& host, int timeoutMs)
{
    if (numericAddress(host))
        return host;
    auto lookUp = std::make_shared<LookUp>();
    // The thread is detached and captures copies of the shared state, the host and the resolver,
    // never this client, so a look-up given up on can finish after both the call and the client
    // are gone.
    std::thread([lookUp, host, resolver = resolver_] {
        std::string address, error;
        try {
            // Runs without the mutex held, so a slow resolver cannot keep the waiting caller from
            // timing out; only publishing the result takes the lock.
            address = resolver(host);
        } catch (const std::exception& e) {
            error = e.what();
        }
        const std::lock_guard<std::mutex> lock(lookUp->mutex);
        lookUp->address = std::move(address);
        lookUp->error = std::move(error);
        lookUp->done = true;
        lookUp->ended.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookUp->mutex);
    // The predicate covers a look-up that ended before the wait began as well as spurious
    // wake-ups.
    if (!lookUp->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookUp->done; }))
        throw EchoError("cannot resolve host '" + host + "' within " + std::to_string(timeoutMs) + " ms");
    if (!lookUp->error.empty())
        throw EchoError(lookUp->error);
    // The resolver is replaceable, so its result is checked here; ping dereferences the parsed
    // address without a test of its own.
    if (!numericAddress(lookUp->address))
        throw EchoError("cannot resolve host '" + host + "': the resolver gave '" + lookUp->address + "'");
    return lookUp->address;
}

std::optional<std::string> echoSocketProblem(IcmpEchoClient::Socket kind)
{
    using Socket = IcmpEchoClient::Socket;
    const IcmpSocket s = openIcmpSocket(kind);
    if (s.fd >= 0) {
        ::close(s.fd);
        return std::nullopt;
    }
    const std::string raw = "run as root or give the program CAP_NET_RAW (setcap cap_net_raw+ep " + programPath() +
                            ", or AmbientCapabilities=CAP_NET_RAW in a systemd unit)";
    const std::string datagram = "allow ping sockets for its group with sysctl net.ipv4.ping_group_range";
    const std::string remedy = kind == Socket::Raw ? raw : kind == Socket::Datagram ? datagram : raw + ", or " + datagram;
    return "cannot open an ICMP socket (" + s.why + "), so every terminal would read as off: " + remedy;
}

EchoReply IcmpEchoClient::ping(const std::string& host, int timeoutMs)
{
    const in_addr target = *numericAddress(resolve(host, timeoutMs));
    const IcmpSocket opened = openIcmpSocket(kind_);
    if (opened.fd < 0)
        throw EchoError("cannot open an ICMP socket (" + opened.why + ")");
    SocketFd sock(opened.fd);
    const int fd = sock.fd();
    const bool datagram = opened.datagram;
    if (datagram) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    }

    // The identifier keeps the low 16 bits of the process id, so 70000 becomes 4464. The sequence
    // starts at 1 and wraps from 65535 to 0.
    const EchoRequest request{static_cast<std::uint16_t>(::getpid()), ++sequence_, target.s_addr};
    const std::vector<unsigned char> packet = echoRequestMessage(request);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;

    EchoReply reply;
    reply.sequence = request.sequence;
    using Steady = std::chrono::steady_clock;
    // Timing starts after the look-up and the socket opening, so timeMs includes neither.
    const auto start = Steady::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    auto elapsedMs = [&] {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count());
    };
    // Polling no descriptors is a plain sleep, so a failed send still takes the whole time-out.
    // The added millisecond makes up for truncation: with 0.4 ms left the cast gives 0, and the
    // loop would spin.
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        // An unreachable network is a request that got no answer, not a client failure.
        while (Steady::now() < deadline)
            ::poll(nullptr, 0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    deadline - Steady::now()).count()) + 1);
        reply.timeMs = elapsedMs();
        return reply;
    }

    // Names the kind actually opened, since Socket::Any does not tell whether an IP header
    // precedes the ICMP message.
    const auto kind = datagram ? Socket::Datagram : Socket::Raw;
    for (;;) {
        // Recomputed on every pass, so skipped packets and interrupted polls never extend the
        // deadline. Less than a whole millisecond left counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        unsigned char buf[1500];
        // The union gives the byte buffer the alignment a cmsghdr needs.
        union {
            cmsghdr header;
            unsigned char bytes[CMSG_SPACE(sizeof(int)) * 4];
        } control;
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.bytes;
        msg.msg_controllen = sizeof control.bytes;
        const ssize_t n = ::recvmsg(fd, &msg, 0);
        if (n <= 0)
            continue;
        const std::size_t len = static_cast<std::size_t>(n);
        if (!answersRequest({buf, len}, from.sin_addr.s_addr, request, kind))
            continue;
        int ttl = 0;
        if (datagram) {
            // The datagram socket delivers the time to live as a control message, requested
            // earlier with IP_RECVTTL; without one ttl stays 0.
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        } else {
            ttl = buf[8]; // the time to live of the IP header the raw socket hands over
        }
        reply.answered = true;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        reply.source = text;
        // A datagram socket hands over the ICMP message alone: its answer came with 20 bytes of IP header.
        reply.bytes = static_cast<int>(datagram ? len + 20 : len);
        reply.ttl = static_cast<std::uint8_t>(ttl);
        reply.timeMs = elapsedMs();
        return reply;
    }
    // Time ran out: only sequence and timeMs are filled, and answered stays false.
    reply.timeMs = elapsedMs();
    return reply;
}

} // namespace qv::collect
