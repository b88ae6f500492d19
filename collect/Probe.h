#pragma once

#include "base/Display.h"
#include "base/State.h"
#include "collect/EchoClient.h"

#include <functional>
#include <string>

namespace qv::collect {

// The reachability probe's requests to address (Probe::kRequests, one after the other, each
// waiting Probe::kTimeoutMs), every reply handed to onReply. Returns whether the terminal
// counts as online: the outcome of the last request. An echo-client failure (EchoError) ends
// the probe at once and reaches the caller. The agent and the survey both probe with it.
bool probe(EchoClient& client, const std::string& address, const std::function<void(const EchoReply&)>& onReply = {});

// The reachability probe of one terminal: four echo requests, one after the other, each
// handed to the reply handler, which writes the probe log and the online flag.
class Probe {
public:
    static constexpr int kTimeoutMs = 1000;
    static constexpr int kRequests = 4;

    Probe(EchoClient& client, base::Display& display, base::AgentState& state)
        : client_(&client), display_(&display), state_(&state)
    {
    }

    // Probes address; the probe log names the terminal by shown (its host as read, which
    // may carry blanks the address must not). A host name is resolved once, within
    // kTimeoutMs, and every request goes to the address found. Afterwards the online flag
    // holds the outcome of the fourth request. An echo-client failure (EchoError: a name
    // that does not resolve in that time, a socket that does not open) ends the probe at
    // once and reaches the caller.
    void run(const std::string& address, const std::string& shown);

    // The reply handler: a line in the probe log and the online flag, for every request.
    // An answer that arrived within the time-out counts, whatever its reply time.
    void IdIcmpClient1Reply(const EchoReply& reply);

private:
    EchoClient* client_;
    base::Display* display_;
    base::AgentState* state_;
};

} // namespace qv::collect
