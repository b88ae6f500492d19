#include "collect/Probe.h"

#include "db/CodePage.h"

#include <cstdio>

namespace qv::collect {

bool probe(EchoClient& client, const std::string& address, const std::function<void(const EchoReply&)>& onReply)
{
    // A host name is looked up once per probe, within the time a request may take.
    const std::string target = client.resolve(address, Probe::kTimeoutMs);
    bool online = false;
    for (int i = 0; i < Probe::kRequests; ++i) {
        const EchoReply reply = client.ping(target, Probe::kTimeoutMs);
        online = reply.answered;
        if (onReply)
            onReply(reply);
    }
    return online;
}

void Probe::run(const std::string& address, const std::string& shown)
{
    state_->probeHost = shown;
    display_->clearProbe();
    probe(*client_, address, [this](const EchoReply& reply) { IdIcmpClient1Reply(reply); });
}

void Probe::IdIcmpClient1Reply(const EchoReply& reply)
{
    if (!reply.answered) {
        display_->appendProbe("Request Timed out.");
        state_->online = false;
        return;
    }
    // A coarse tick that reads 0 shows as "<1" and 0; a measured time shows as "=" and it.
    const char* relation = reply.timeMs == 0 ? "<1" : "=";
    const std::string probeHost = db::toDisplayText(state_->probeHost);
    char line[512];
    std::snprintf(line, sizeof line, "ICMP_SEQ=%d Reply from %s [%s] : Bytes=%d time%s%d ms TTL=%d", reply.sequence,
                  probeHost.c_str(), reply.source.c_str(), reply.bytes, relation, reply.timeMs, reply.ttl);
    display_->appendProbe(line);
    state_->online = true;
}

} // namespace qv::collect
