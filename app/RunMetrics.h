#pragma once

// The metrics file of the agent: what one run did, in Prometheus's text format, for
// node_exporter's textfile collector. Written after every run that got past start-up and
// after a start-up that failed.

#include "base/State.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

// One run as the metrics tell it.
struct RunRecord {
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::chrono::steady_clock::duration duration{};
    int exitStatus = 0;
    // Start-up succeeded: the tally and the visits are the run's. Without it only the times
    // and the exit status are told.
    bool startedUp = false;
    bool throughCycle = false; // Timer4 fired
    base::RunTally tally;
    std::vector<base::Terminal> roster;
};

// What a run keeps from the file before it: the end of the last run that went through its
// whole cycle and of the last run that went through it with status 0, as Unix seconds (0:
// none known).
struct KeptTimes {
    double lastFullCycle = 0;
    double lastSuccess = 0;
};

// The kept times from a previous file's text: only their two lines are read; a line that is
// missing or does not hold a non-negative number gives 0.
KeptTimes keptTimes(std::string_view previous);

// The file's text for the run, the kept times carried on (or replaced by this run's end).
std::string runMetrics(const RunRecord& run, const KeptTimes& previous);

// Reads the previous file at path (missing or garbled: nothing kept) and replaces it with the
// run's metrics. A failure is one line to diagnose, naming the file; nothing else changes.
void writeRunMetrics(const std::filesystem::path& path, const RunRecord& run,
                     const std::function<void(const std::string&)>& diagnose);

} // namespace qv::app
