#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "collect/EchoClient.h"
#include "db/Databases.h"

namespace qv::collect {

// One collection cycle over the terminal roster: each terminal is probed; a reachable
// one has its front database opened and two passes (ordinary and voided sales) copied
// into the back database, each pass ending with the done marks when no stage of that
// terminal failed. Sets the collection-busy flag while it runs. Failures of one terminal
// never keep the next from being visited, and the cycle always ends with the flag cleared
// and the back connection closed.
class CollectionCycle {
public:
    CollectionCycle(db::Databases& dbs, base::Display& display, base::AgentState& state, const base::Clock& clock,
                    EchoClient& echo)
        : dbs_(dbs), display_(display), state_(state), clock_(clock), echo_(echo)
    {
    }

    void run();

private:
    void visit(std::size_t index);

    db::Databases& dbs_;
    base::Display& display_;
    base::AgentState& state_;
    const base::Clock& clock_;
    EchoClient& echo_;
};

} // namespace qv::collect
