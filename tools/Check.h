#pragma once

// Whether a store is set up for a run, checked without writing anything: every configuration
// file the agent reads (missing and the default that then applies, unreadable and why, unknown
// sections and keys, values out of range, each by file and line), the ERP and back databases
// opened as the survey opens them (read-only transactions, no after-open hook: a control table
// the agent creates stays missing), the tables a run reads and writes with the columns it
// needs, the run-state row, the ERP user's rights on the run state and the run lease (read
// from the system tables), and each terminal of the roster probed and its front opened with
// the store's login rules.

#include "collect/EchoClient.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qv::survey {

struct CheckLine {
    // Ok: holds. Warn: holds, with something an operator should know; a run goes through.
    // Fail: a run cannot go through as the store stands, or would not do what its files say.
    enum class Verdict { Ok, Warn, Fail } verdict;
    std::string what; // the thing checked: "host2pos.ini:4 LOC_AUTH", "ERP table TRAN_STATE", ...
    std::string why;  // UTF-8; never a password, a card or a customer value
};

const char* verdictName(CheckLine::Verdict verdict); // "OK", "WARN", "FAIL"

struct CheckReport {
    std::string folder; // the configuration folder, absolute
    std::vector<CheckLine> lines;

    // No line failed.
    bool runCanGo() const;
};

// Checks the store of a configuration folder. echo may be null (no echo socket: each front is
// opened directly, which echoProblem, the reason, names in a warning).
CheckReport checkStore(const std::filesystem::path& folder, collect::EchoClient* echo,
                       const std::string& echoProblem = {});

// One line per check, "OK", "WARN" or "FAIL", the thing and why, then the outcome.
void printCheck(const CheckReport& report, std::ostream& out);
// The same as one JSON object: {"configuration", "runCanGo", "checks": [{"verdict", "what", "why"}]}.
void printCheckJson(const CheckReport& report, std::ostream& out);

// The whole of quorvane-survey --check: the waiting limits of quorvane.ini where it reads, the
// agent's echo socket, the check and its report. Returns the exit status: 0 when a run can go
// through, 1 when it cannot.
int runCheck(const std::filesystem::path& folder, bool json, std::ostream& out);

} // namespace qv::survey
