#pragma once

// Stores filled from the sample plan for whole runs of the agent executable, and what a run's
// output says of itself.

#include "Process.h"
#include "TerminalStore.h"

#include "tools/SampleStore.h"

#include <memory>
#include <regex>
#include <string>

namespace qv::test {

// A store of two terminals filled from the sample plan (sales of five lines each), with the
// posting side for them.
inline std::unique_ptr<TerminalStore> sampleStore(int sales)
{
    auto store = std::make_unique<TerminalStore>(2);
    sample::SampleOptions options;
    options.sales = sales;
    options.linesPerSale = 5;
    for (int t = 1; t <= store->terminals; ++t)
        store->fillSample(t, options);
    store->prepareSamplePosting(options, {store->host(1), store->host(2)});
    return store;
}

// The summary line of a run, empty when there is none.
inline std::string summaryOf(const Process& agent)
{
    for (const auto& l : agent.lines())
        if (l.rfind("summary: ", 0) == 0)
            return l;
    return {};
}

// True when the summary line says every sale found was posted.
inline bool postedAll(const Process& agent)
{
    return std::regex_search(summaryOf(agent), std::regex("; sales [1-9][0-9]* posted, 0 failed, 0 skipped;"));
}

} // namespace qv::test
