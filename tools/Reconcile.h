#pragma once

// Day reconciliation: each sale of a range of days followed along the way the agent moves it,
// from the terminals' fronts through the back database into the ERP database, matched by the
// agent's own key (the sale's date and number) and compared by the agent's own rules. Read
// only: every select runs in a read-only snapshot of its own. Requeue (ReconcileRequeue.cpp)
// sends the sales that a posting run can mend back to posting.

#include "collect/EchoClient.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace qv::survey {

// Days as YYYYMMDD of the Gregorian calendar.
struct DayRange {
    long from = 0;
    long to = 0;
};

// "YYYY-MM-DD" or "YYYY-MM-DD..YYYY-MM-DD" (a real calendar day each, from not after to);
// nullopt for anything else.
std::optional<DayRange> parseDayRange(std::string_view text);
// A day as YYYY-MM-DD.
std::string isoDay(long day);
// Yesterday and today by the local clock.
DayRange yesterdayAndToday();

// What one database holds of a day and terminal.
struct Totals {
    long sales = 0;
    long lines = 0;
    long cards = 0;
    double saleAmount = 0;
    double lineAmount = 0;
    double cardAmount = 0;
};

enum class Db { Front, Back, Erp };
constexpr std::array<Db, 3> kDbs = {Db::Front, Db::Back, Db::Erp};
const char* dbName(Db db); // "front", "back", "ERP"

struct TerminalDay {
    long day = 0;         // YYYYMMDD
    std::string terminal; // MCH_NO as the rows give it, trimmed (UTF-8)
    std::array<Totals, 3> totals;
    long waiting = 0; // sales still on their way: a front or back mark not done, a held-back header
};

// A difference, by the way the sale took.
enum class Difference {
    NotCollected,    // at the terminal, collected, not in the back
    NotPosted,       // in the back, marked posted, not in the ERP
    PostedOtherwise, // in the back and the ERP, but its lines or amounts differ
    ErpOnly,         // in the ERP, not in the back
    Twice,           // present twice where it must be once
    CardSlips,       // its card slips differ between the databases
};
const char* differenceName(Difference d);

struct Finding {
    long day = 0;
    std::string saleNo;   // trimmed, UTF-8
    std::string terminal; // MCH_NO, UTF-8
    Difference kind = Difference::NotPosted;
    std::string table; // where it shows (the table that lacks or doubles it)
    std::string what;  // what differs, without values of card or customer columns
    // For a requeue: the back header table and the back key as stored (bytes).
    std::string backTable;
    std::string backDate;
    std::string backNo;
    bool requeueable() const { return kind == Difference::NotPosted || kind == Difference::PostedOtherwise; }
};

// A back line that the posting leaves out by its own rules: it never reaches the ERP.
struct LeftOut {
    long day = 0;
    std::string saleNo;
    std::string terminal;
    std::string table;  // the back detail table
    std::string line;   // its ORD_NO (UTF-8), "-" when null
    std::string reason; // "a value it cannot read", "a product without category", "a pack of no units"
};

struct Unreached {
    std::string terminal; // as the roster shows it
    std::string database;
    std::string why;
};

struct ReconcileReport {
    std::string folder;
    std::string taken; // local time, "YYYY-MM-DD HH:MM:SS"
    DayRange range;
    std::vector<TerminalDay> days;
    std::vector<Finding> findings;
    std::vector<LeftOut> leftOut;
    std::vector<Unreached> unreached;
    std::vector<std::string> errors; // a database or table that could not be read (no values)

    bool complete() const { return unreached.empty() && errors.empty(); }
    bool differs() const { return !findings.empty(); }
};

struct ReconcileOptions {
    DayRange range;
    collect::EchoClient* echo = nullptr; // null: every front is opened without a probe
    // Sees every statement sent to any of the databases (for tests).
    std::function<void(const std::string&)> observer;
};

// Reconciles the days of the store of a configuration folder. Never throws for a database:
// one that cannot be reached or read is named in the report.
ReconcileReport reconcile(const std::filesystem::path& folder, const ReconcileOptions& options);

// The report for an operator, and as one JSON object (UTF-8) for a monitoring system.
void printReconcile(const ReconcileReport& report, std::ostream& out);
void printReconcileJson(const ReconcileReport& report, std::ostream& out);

// Sends back to posting the sales of the report that a run can mend (in the back, marked
// posted, missing in the ERP or posted otherwise), the way the data check sends a header
// back, under the store's run lease. Prints each key it queued, or why it refused. A report
// with a database or table that could not be read (errors) queues nothing. Returns the
// survey's exit status: 0 done, 1 something the requeue needed could not be read or the
// databases could not be written, 6 refused (another agent holds the lease, or the run
// state is 1 or 2).
int requeue(const std::filesystem::path& folder, const ReconcileReport& report, std::ostream& out);

} // namespace qv::survey
