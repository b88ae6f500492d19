#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"

#include <functional>

namespace qv::post {

// What every stage of a posting run works with besides its own statement objects: the
// window's model (log lines, progress bars, failure details), the clock and the
// process-wide values (the posting-connected flag, the fallback product code, the tally).
// Everything is owned by the agent and outlives the run.
struct PostingContext {
    base::Display& display;
    const base::Clock& clock;
    base::AgentState& state;
    // Called before each sale and before each batch of the other stages: confirms on the
    // server that the process still holds the store, and throws (db::WriteRefused) when it
    // does not. Empty where nothing holds a store (tools, tests, benchmarks).
    std::function<void()> confirmLease = {};

    void confirm() const
    {
        if (confirmLease)
            confirmLease();
    }
};

} // namespace qv::post
