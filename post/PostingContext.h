#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"

namespace qv::post {

// What every stage of a posting run works with besides its own statement objects: the
// window's model (log lines, progress bars, failure details), the clock and the
// process-wide values (the posting-connected flag, the fallback product code, the tally).
// Everything is owned by the agent and outlives the run.
struct PostingContext {
    base::Display& display;
    const base::Clock& clock;
    base::AgentState& state;
};

} // namespace qv::post
