#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "db/Databases.h"

namespace qv::post {

// What every stage of a posting run works with: the back and ERP connections with their
// statement objects, the window's model (log lines, progress bars, failure details), the
// clock and the process-wide values (the posting-connected flag, the fallback product
// code). Everything is owned by the agent and outlives the run.
struct PostingContext {
    db::Databases& dbs;
    base::Display& display;
    const base::Clock& clock;
    base::AgentState& state;
};

} // namespace qv::post
