#pragma once

#include <string>
#include <vector>

namespace qv::base {

// One terminal of the roster: the address used to probe it and to reach its front
// database, exactly as read (not trimmed), and its row of the terminal check list.
struct Terminal {
    std::string host;
    std::string display; // UTF-8
};

// The process-wide values shared between the handlers.
struct AgentState {
    std::string fallbackProduct = "2999";
    int collectionBusy = 0;
    int postingBusy = 0;
    bool online = false;
    std::string probeHost;
    bool postingConnected = false;
    std::vector<Terminal> roster;

    int busy() const noexcept { return collectionBusy + postingBusy; }
};

} // namespace qv::base
