#include "collect/EchoClient.h"
#include "collect/EchoPacket.h"
#include "collect/Probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace qv;

TEST(Probe, ReplyHandlerWritesOneLineAndTheOnlineFlag)
{
    struct Case {
        const char* what;
        collect::EchoReply reply;
        const char* line;
        bool online;
    };
    const Case cases[] = {
        {"answered within the tick", {true, 7, "10.0.0.9", 60, 0, 128},
         "ICMP_SEQ=7 Reply from 192.168.0.11 [10.0.0.9] : Bytes=60 time<10 ms TTL=128", true},
        // An answer that took 2 ms still counts: a busy network is no reason to pass a terminal over.
        {"answered in 2 ms", {true, 8, "192.168.0.11", 60, 2, 64},
         "ICMP_SEQ=8 Reply from 192.168.0.11 [192.168.0.11] : Bytes=60 time=2 ms TTL=64", true},
        {"no answer", {false, 9, "", 0, 1000, 0}, "Request Timed out.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base::NullView view;
        base::Display display(view, nullptr);
        base::AgentState state;
        state.probeHost = "192.168.0.11";
        state.online = !c.online;
        collect::IcmpEchoClient unused;
        collect::Probe probe(unused, display, state);
        probe.IdIcmpClient1Reply(c.reply);
        EXPECT_EQ(display.probe(), std::vector<std::string>{c.line});
        EXPECT_EQ(state.online, c.online);
    }
}

TEST(Probe, RealEchoesFromTheLocalMachine)
{
    base::NullView view;
    base::Display display(view, nullptr);
    base::AgentState state;
    collect::IcmpEchoClient client;
    collect::Probe probe(client, display, state);
    display.appendProbe("left from the terminal before");
    probe.run("127.0.0.1", "127.0.0.1");
    ASSERT_EQ(display.probe().size(), 4u); // cleared first, then one line a request
    EXPECT_TRUE(state.online);
    EXPECT_EQ(state.probeHost, "127.0.0.1");
    for (const auto& line : display.probe())
        EXPECT_NE(line.find("Reply from 127.0.0.1 [127.0.0.1] : Bytes=60 time"), std::string::npos) << line;
    // Sequence numbers run on from one probe to the next.
    const collect::EchoReply next = client.ping("127.0.0.2", 1000);
    EXPECT_TRUE(next.answered);
    EXPECT_EQ(next.source, "127.0.0.2");
    EXPECT_EQ(next.sequence, 5);
    EXPECT_EQ(next.ttl, 64);
}

TEST(Probe, AHostThatDoesNotResolveIsAnEchoClientFailure)
{
    base::NullView view;
    base::Display display(view, nullptr);
    base::AgentState state;
    state.online = true; // left by the previous terminal
    collect::IcmpEchoClient client;
    collect::Probe probe(client, display, state);
    EXPECT_THROW(probe.run("no-such-terminal.invalid", "no-such-terminal.invalid"), collect::EchoError);
    EXPECT_TRUE(display.probe().empty());
}

// A terminal named by host name is looked up once per probe, within the probe's own time:
// every request goes to the address found. A name without an address, and one whose look-up
// has not ended within that time, fail the probe as an echo-client failure before any
// request; the probe does not wait for the resolver that is still at work.
TEST(Probe, AHostNameIsLookedUpOncePerProbeWithinItsTime)
{
    struct Resolver {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        std::vector<std::string> asked;
    };
    auto resolver = std::make_shared<Resolver>();
    collect::IcmpEchoClient client(collect::IcmpEchoClient::Socket::Any, [resolver](const std::string& host) {
        std::unique_lock<std::mutex> lock(resolver->mutex);
        resolver->asked.push_back(host);
        if (host == "till-2")
            return std::string("127.0.0.2");
        if (host == "slow-till")
            resolver->released.wait(lock, [&] { return resolver->release; });
        throw collect::EchoError("cannot resolve host '" + host + "'");
    });
    struct Case {
        const char* host;
        std::size_t lines; // 0: the probe fails
        const char* failure;
    };
    const Case cases[] = {
        {"till-2", 4, ""},
        {"no-till", 0, "cannot resolve host 'no-till'"},
        {"slow-till", 0, "cannot resolve host 'slow-till' within 1000 ms"},
        {"127.0.0.3", 4, ""}, // an address is not looked up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        base::NullView view;
        base::Display display(view, nullptr);
        base::AgentState state;
        collect::Probe probe(client, display, state);
        std::string failure;
        try {
            probe.run(c.host, c.host);
        } catch (const collect::EchoError& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        ASSERT_EQ(display.probe().size(), c.lines);
        for (const auto& line : display.probe())
            EXPECT_TRUE(line.find(std::string("Reply from ") + c.host + " [127.0.0.") != std::string::npos) << line;
    }
    std::lock_guard<std::mutex> lock(resolver->mutex);
    EXPECT_EQ(resolver->asked, (std::vector<std::string>{"till-2", "no-till", "slow-till"}));
    resolver->release = true; // the slow look-up ends now, long after its probe gave up
    resolver->released.notify_all();
}

namespace {

// Lets every group open datagram ICMP sockets for the life of the object, where the system
// does not already, and puts the setting back afterwards.
class PingGroups {
public:
    PingGroups()
    {
        std::ifstream in(path_);
        std::getline(in, saved_);
        std::ofstream(path_) << "0 2147483647\n";
    }
    ~PingGroups()
    {
        if (!saved_.empty())
            std::ofstream(path_) << saved_ << "\n";
    }

private:
    const char* path_ = "/proc/sys/net/ipv4/ping_group_range";
    std::string saved_;
};

} // namespace

TEST(Probe, BothKindsOfSocketGiveTheSameReplyRecord)
{
    PingGroups allowed;
    for (auto kind : {collect::IcmpEchoClient::Socket::Datagram, collect::IcmpEchoClient::Socket::Raw}) {
        SCOPED_TRACE(kind == collect::IcmpEchoClient::Socket::Raw ? "raw" : "datagram");
        collect::IcmpEchoClient client(kind);
        const collect::EchoReply r = client.ping("127.0.0.3", 1000);
        EXPECT_TRUE(r.answered);
        EXPECT_EQ(r.sequence, 1);
        EXPECT_EQ(r.source, "127.0.0.3");
        EXPECT_EQ(r.bytes, 60); // 20 of IP header, 8 of ICMP header, 32 of data
        EXPECT_EQ(r.ttl, 64);
        EXPECT_LT(r.timeMs, 1000);
    }
}

TEST(Probe, AsRootBothKindsOfSocketOpen)
{
    PingGroups allowed;
    using Socket = collect::IcmpEchoClient::Socket;
    for (auto kind : {Socket::Any, Socket::Datagram, Socket::Raw})
        EXPECT_EQ(collect::echoSocketProblem(kind), std::nullopt);
}

namespace {

// Runs f in a child process without CAP_NET_RAW and in a group that no ping_group_range can
// name (gids above 2^31 - 1), so that no ICMP socket opens. Returns what f wrote, or
// nullopt when the child could not give up its rights.
std::optional<std::string> withoutIcmpRights(const std::function<std::string()>& f)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        const gid_t outside = 3000000000u;
        bool dropped = ::setgroups(0, nullptr) == 0 && ::setgid(outside) == 0 &&
                       ::syscall(SYS_capget, &header, data) == 0;
        if (dropped) {
            data[0].effective &= ~(1u << CAP_NET_RAW);
            data[0].permitted &= ~(1u << CAP_NET_RAW);
            dropped = ::syscall(SYS_capset, &header, data) == 0;
        }
        const std::string text = dropped ? f() : std::string();
        [[maybe_unused]] auto n = ::write(out[1], text.data(), text.size());
        ::_exit(dropped ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

} // namespace

// Without a socket the agent would read every terminal as off: start-up is told why and
// what would allow one, for exactly the kinds it would use.
TEST(Probe, AnEchoSocketThatCannotBeOpenedIsExplained)
{
    using Socket = collect::IcmpEchoClient::Socket;
    struct Case {
        const char* what;
        Socket kind;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    };
    const char* const raw = "CAP_NET_RAW (setcap cap_net_raw+ep /";
    const char* const systemd = "AmbientCapabilities=CAP_NET_RAW in a systemd unit";
    const char* const groups = "sysctl net.ipv4.ping_group_range";
    const Case cases[] = {
        {"either kind", Socket::Any,
         {"datagram socket: Permission denied", "raw socket: Operation not permitted", "run as root", raw, systemd,
          groups},
         {}},
        {"raw only", Socket::Raw, {"raw socket: Operation not permitted", raw, systemd}, {"datagram", groups}},
        {"datagram only", Socket::Datagram, {"datagram socket: Permission denied", groups}, {"raw socket", raw}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto text = withoutIcmpRights([&c] {
            const auto problem = collect::echoSocketProblem(c.kind);
            return problem ? *problem : std::string("(no problem)");
        });
        if (!text)
            GTEST_SKIP() << "this process cannot give up CAP_NET_RAW in a child";
        for (const char* p : c.present)
            EXPECT_NE(text->find(p), std::string::npos) << p << " in " << *text;
        for (const char* a : c.absent)
            EXPECT_EQ(text->find(a), std::string::npos) << a << " in " << *text;
    }
    // The client itself fails the same way, not as a terminal that does not answer.
    const auto thrown = withoutIcmpRights([] {
        try {
            collect::IcmpEchoClient().ping("127.0.0.1", 1000);
            return std::string("(answered or timed out)");
        } catch (const collect::EchoError& e) {
            return std::string(e.what());
        }
    });
    ASSERT_TRUE(thrown);
    EXPECT_NE(thrown->find("cannot open an ICMP socket (datagram socket: Permission denied; raw socket: "
                           "Operation not permitted)"),
              std::string::npos)
        << *thrown;
}

namespace {

std::uint32_t address(const char* dotted)
{
    in_addr a{};
    ::inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// An ICMP message: type, code, the two words of an echo message, then data.
std::vector<unsigned char> icmp(std::uint8_t type, std::uint16_t id, std::uint16_t sequence,
                                const std::vector<unsigned char>& data = std::vector<unsigned char>(32, 'a'))
{
    std::vector<unsigned char> m(8 + data.size(), 0);
    m[0] = type;
    m[4] = static_cast<unsigned char>(id >> 8);
    m[5] = static_cast<unsigned char>(id & 0xFF);
    m[6] = static_cast<unsigned char>(sequence >> 8);
    m[7] = static_cast<unsigned char>(sequence & 0xFF);
    std::copy(data.begin(), data.end(), m.begin() + 8);
    return m;
}

// message behind an IPv4 header from source to destination, as a raw socket receives it.
std::vector<unsigned char> ip(std::uint32_t source, std::uint32_t destination, const std::vector<unsigned char>& message)
{
    const std::size_t total = 20 + message.size();
    std::vector<unsigned char> p(total, 0);
    p[0] = 0x45;
    p[2] = static_cast<unsigned char>(total >> 8);
    p[3] = static_cast<unsigned char>(total);
    p[8] = 64;
    p[9] = IPPROTO_ICMP;
    std::memcpy(&p[12], &source, 4); // network order already
    std::memcpy(&p[16], &destination, 4);
    std::copy(message.begin(), message.end(), p.begin() + 20);
    return p;
}

} // namespace

TEST(Probe, OnlyTheProbedAddresssAnswerToThisRequestCounts)
{
    using Socket = collect::IcmpEchoClient::Socket;
    const std::uint32_t us = address("127.0.0.1");
    const std::uint32_t target = address("192.168.1.21");
    const std::uint32_t other = address("192.168.1.99");
    const collect::EchoRequest request{0x1234, 7, target};
    const auto reply = icmp(0, 0x1234, 7);
    // A destination unreachable quotes our request's IP header and first 8 bytes; its own
    // unused words carry our identifier and sequence here, so only its type tells it apart.
    std::vector<unsigned char> quoted = ip(us, target, collect::echoRequestMessage(request));
    quoted.resize(28);
    const auto unreachable = icmp(3, 0x1234, 7, quoted);
    struct Case {
        const char* what;
        Socket kind;
        std::vector<unsigned char> packet;
        std::uint32_t sender;
        bool ours;
    };
    const Case cases[] = {
        {"our reply, raw", Socket::Raw, ip(target, us, reply), target, true},
        {"our reply, datagram", Socket::Datagram, reply, target, true},
        {"an earlier request's reply, raw", Socket::Raw, ip(target, us, icmp(0, 0x1234, 6)), target, false},
        {"an earlier request's reply, datagram", Socket::Datagram, icmp(0, 0x1234, 6), target, false},
        {"another process's reply, raw", Socket::Raw, ip(target, us, icmp(0, 0x4321, 7)), target, false},
        // The kernel gives a datagram socket's requests an identifier of its own.
        {"the kernel's identifier, datagram", Socket::Datagram, icmp(0, 0x4321, 7), target, true},
        {"our identifier and sequence from another host, raw", Socket::Raw, ip(other, us, reply), other, false},
        {"our identifier and sequence from another host, datagram", Socket::Datagram, reply, other, false},
        {"destination unreachable from the router, raw", Socket::Raw, ip(other, us, unreachable), other, false},
        {"destination unreachable from the target, raw", Socket::Raw, ip(target, us, unreachable), target, false},
        {"destination unreachable from the target, datagram", Socket::Datagram, unreachable, target, false},
        // Pinging this machine, a raw socket sees the request itself come in from the target.
        {"our own request seen by a raw socket", Socket::Raw,
         ip(target, target, collect::echoRequestMessage(request)), target, false},
        {"truncated after its IP header", Socket::Raw, [&] {
             auto p = ip(target, us, reply);
             p.resize(24);
             return p;
         }(), target, false},
        {"an IP header longer than the packet", Socket::Raw, [&] {
             auto p = ip(target, us, reply);
             p[0] = 0x4F; // 60 bytes of header announced
             p.resize(56);
             return p;
         }(), target, false},
        {"truncated ICMP header, datagram", Socket::Datagram, std::vector<unsigned char>(reply.begin(), reply.begin() + 6),
         target, false},
        {"nothing", Socket::Raw, {}, target, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collect::answersRequest(c.packet, c.sender, request, c.kind), c.ours) << c.what;
}
