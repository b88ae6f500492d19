#pragma once

// What waits in a store, read without changing anything: per terminal the front rows not yet
// collected and those held back, and in the back and ERP databases the sales, side rows and
// costs waiting to post, held back or skipped. Every select runs in a read-only snapshot
// transaction of its own; no table is created, no mark is set.

#include "app/Settings.h"
#include "base/State.h"
#include "collect/EchoClient.h"
#include "db/Connection.h"
#include "db/Value.h"

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qv::survey {

// Rows of one state and the oldest sale date among them.
struct Tally {
    long rows = 0;
    std::optional<std::string> oldest; // the SAL_DATE as read (trimmed, UTF-8); none when no date reads
    long oldestDay = 0;                // YYYYMMDD of oldest

    // Counts n rows of this date. A date is a date value or a text "Y/M/D" (or with "-"),
    // a year below 1000 being a year of the ROC calendar; one that does not read counts but
    // is never the oldest.
    void add(const db::Value& date, long n = 1);
};

enum class State { Waiting, Held, Skipped };
constexpr std::array<State, 3> kStates = {State::Waiting, State::Held, State::Skipped};
const char* stateName(State s); // "waiting", "held", "skipped"

struct TablePending {
    TablePending(std::string name, std::vector<State> known) : table(std::move(name)), states(std::move(known)) {}

    std::string table;
    // The states this table knows (front tables and side rows: waiting and held).
    std::vector<State> states;
    std::array<Tally, 3> tallies;
    std::string error; // the table could not be read (a diagnostic without values)
    std::string note;  // a limit of what is told, as when the ERP database could not be read

    Tally& operator[](State s) { return tallies[static_cast<std::size_t>(s)]; }
    const Tally& operator[](State s) const { return tallies[static_cast<std::size_t>(s)]; }
};

// One database of the store: a terminal's front, the back or the ERP database.
struct Place {
    enum class Kind { Front, Back, Erp } kind;
    std::string name;     // the terminal as the roster shows it ("01,[127.0.0.2]"); "back"; "ERP"
    std::string database; // the database string (never a password)
    bool reachable = true;
    std::string error; // why it could not be reached or opened; empty when it was read
    std::vector<TablePending> tables;
};

struct PendingReport {
    std::string folder;
    std::string taken; // local time of the survey, "YYYY-MM-DD HH:MM:SS"
    std::vector<Place> places;

    // Whether a database that must be read (back, ERP) or one of its tables could not be.
    bool incomplete() const;
};

// Reads what waits in the store of a configuration folder. Terminals are those of the ERP
// database's MCH_ITEM; each is probed with ICMP echo requests (echo may be null when no echo
// socket can be opened: every front is then tried directly), and the front of one that
// answers is opened. Never throws for a database: a database or table that cannot be read is
// named with its reason in the report.
PendingReport surveyPending(const std::filesystem::path& folder, collect::EchoClient* echo);

// The report as one table for an operator: a line per table where something waits, a line
// for a database where nothing does or that could not be read, then what the columns mean
// and the databases' names.
void printPending(const PendingReport& report, std::ostream& out);

// The same as one JSON object (UTF-8), for a monitoring system.
void printPendingJson(const PendingReport& report, std::ostream& out);

} // namespace qv::survey
