#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv::collect {

// The outcome of one echo request, answered or not.
struct EchoReply {
    bool answered = false;
    std::uint16_t sequence = 0;
    std::string source;   // dotted decimal address the answer came from
    int bytes = 0;        // size of the answer as received, IP header included
    int timeMs = 0;       // whole milliseconds from just before sending to the end of waiting
    std::uint8_t ttl = 0; // time to live of the answer's IP header
};

// The echo client failed itself: a host that cannot be resolved, a socket that cannot be
// opened, an answer it cannot decode.
class EchoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends one ICMP echo request at a time and waits for its answer or the time-out.
class EchoClient {
public:
    virtual ~EchoClient() = default;
    // The address to send a host's requests to, waiting at most timeoutMs for it; a probe
    // asks once and sends every request there. Throws EchoError when the host has none in
    // that time. This one takes the host as it is.
    virtual std::string resolve(const std::string& host, int /*timeoutMs*/) { return host; }
    // One request to host; waits at most timeoutMs. Throws EchoError.
    virtual EchoReply ping(const std::string& host, int timeoutMs) = 0;
};

// Looks a host name up: its IPv4 address in dotted decimal. Throws EchoError when the host
// has none. May take as long as the resolver it asks.
using HostResolver = std::function<std::string(const std::string& host)>;

// The system's resolver (getaddrinfo, IPv4).
std::string systemResolve(const std::string& host);

// The kernel's ICMP: a datagram ICMP socket where the system allows it, else a raw socket.
// Sequence numbers run on for the life of the client; anything but the probed address's
// echo reply to this request (answers to other requests or from other hosts, ICMP errors)
// is skipped while the wait goes on.
//
// A host given in dotted decimal is taken as it is; a host name is looked up by resolver on
// a thread of its own, and a look-up that has not ended within the time asked is given up
// (it ends on its own, unwaited for) and fails as a name that does not resolve. ping looks a
// name up within its own time-out.
class IcmpEchoClient : public EchoClient {
public:
    enum class Socket { Any, Datagram, Raw };
    // Socket::Any takes a datagram socket where allowed, else a raw one; the others insist.
    explicit IcmpEchoClient(Socket kind = Socket::Any, HostResolver resolver = systemResolve)
        : kind_(kind), resolver_(std::move(resolver))
    {
    }
    std::string resolve(const std::string& host, int timeoutMs) override;
    EchoReply ping(const std::string& host, int timeoutMs) override;

private:
    Socket kind_;
    HostResolver resolver_;
    std::uint16_t sequence_ = 0;
};

// Whether the ICMP socket an IcmpEchoClient of this kind needs can be opened: nullopt when
// one can (Socket::Any: either kind), else a text for the operator saying why not (the
// system's error for each kind tried) and what would allow it. Without one every
// terminal would read as off.
std::optional<std::string> echoSocketProblem(IcmpEchoClient::Socket kind = IcmpEchoClient::Socket::Any);

} // namespace qv::collect
