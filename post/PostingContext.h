#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"

#include <cstddef>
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
    // Called before each sale, before each later stage and before each batch of
    // kConfirmBatch rows of a later stage that writes row by row: confirms on the server that
    // the process still holds the store, and throws (db::WriteRefused) when it does not.
    // Empty where nothing holds a store (tools, tests, benchmarks).
    std::function<void()> confirmLease = {};

    static constexpr std::size_t kConfirmBatch = 50;

    void confirm() const
    {
        if (confirmLease)
            confirmLease();
    }
    // Before the row numbered `row` (from 0) of a later stage's loop: confirms when a new
    // batch begins with it. The stage itself was confirmed before its first row.
    void confirmBatch(std::size_t row) const
    {
        if (row > 0 && row % kConfirmBatch == 0)
            confirm();
    }
};

} // namespace qv::post
