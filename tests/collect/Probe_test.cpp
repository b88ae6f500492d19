#include "collect/EchoClient.h"
#include "collect/Probe.h"

#include <gtest/gtest.h>

#include <fstream>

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
    probe.run("127.0.0.1");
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
    EXPECT_THROW(probe.run("no-such-terminal.invalid"), collect::EchoError);
    EXPECT_TRUE(display.probe().empty());
}

namespace {

// Lets this process's group open datagram ICMP sockets for the life of the object, where
// the system does not already, and puts the setting back afterwards.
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
