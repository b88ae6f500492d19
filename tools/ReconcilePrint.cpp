/*
 * Turns a finished reconciliation report into text for an operator or one JSON object for a
 * monitoring system. Both printers walk the report's lists in the same order and leave the report
 * unchanged. Small helpers format amounts, ranges and sale names, so the sections agree in form.
 * Whether differences remain and whether everything could be read are separate answers, and both
 * forms give both.
 */
#include "tools/Masking.h"
#include "tools/Reconcile.h"

#include <cstdio>
#include <string>

namespace qv::survey {

namespace {

// Rounds to two decimals: 1234.5 gives 1234.50. A text beyond 39 characters is cut, not written
// past the buffer.
std::string amount(double v)
{
    char out[40];
    std::snprintf(out, sizeof out, "%.2f", v);
    return out;
}

// "date sale-number (terminal T)", its values printable.
std::string saleName(long day, const std::string& saleNo, const std::string& terminal)
{
    return isoDay(day) + " " + printable(saleNo) + " (terminal " + printable(terminal) + ")";
}

// One day prints once: 20240305 to 20240305 gives 2024-03-05.
std::string rangeText(const DayRange& range)
{
    return range.from == range.to ? isoDay(range.from) : isoDay(range.from) + ".." + isoDay(range.to);
}

std::string jsonTotals(const Totals& t)
{
    return "{\"sales\":" + std::to_string(t.sales) + ",\"lines\":" + std::to_string(t.lines) +
           ",\"cards\":" + std::to_string(t.cards) + ",\"saleAmount\":" + amount(t.saleAmount) +
           ",\"lineAmount\":" + amount(t.lineAmount) + ",\"cardAmount\":" + amount(t.cardAmount) + "}";
}

} // namespace

void printReconcile(const ReconcileReport& report, std::ostream& out)
{
    // Every value from a database or the configuration is printed printable: none makes a line.
    out << "reconciliation of " << rangeText(report.range) << ", taken " << report.taken << " (configuration "
        << printable(report.folder) << ")\n";
    // No day is 0, so the first entry gets a heading. The entries must come grouped by day: a day
    // split in two would be headed twice.
    long lastDay = 0;
    for (const TerminalDay& d : report.days) {
        if (d.day != lastDay)
            out << "\n" << isoDay(d.day) << "\n";
        lastDay = d.day;
        out << "  terminal " << printable(d.terminal) << (d.waiting ? ", " + std::to_string(d.waiting) + " waiting" : "") << "\n";
        for (const Db db : kDbs) {
            // The enumerator's value is the index (Front 0, Back 1, Erp 2), so the order of Db and
            // of totals must change together.
            const Totals& t = d.totals[static_cast<std::size_t>(db)];
            // Pads the name to six columns: one space after front, three after ERP. The count is
            // unsigned, so a name longer than six would wrap it to a huge number.
            out << "    " << dbName(db) << std::string(6 - std::string(dbName(db)).size(), ' ') << t.sales << " sales "
                << amount(t.saleAmount) << ", " << t.lines << " lines " << amount(t.lineAmount) << ", " << t.cards
                << " card slips " << amount(t.cardAmount) << "\n";
        }
    }
    if (!report.findings.empty()) {
        out << "\ndifferences\n";
        for (const Finding& f : report.findings)
            out << "  " << saleName(f.day, f.saleNo, f.terminal) << ": " << differenceName(f.kind) << " ("
                << printable(f.table) << "): " << printable(f.what) << "\n";
    }
    if (!report.leftOut.empty()) {
        out << "\nleft out by the posting's rules (never in the ERP; a person must mend them)\n";
        for (const LeftOut& l : report.leftOut)
            out << "  " << saleName(l.day, l.saleNo, l.terminal) << " line " << printable(l.line) << " ("
                << printable(l.table) << "): " << l.reason << "\n";
    }
    for (const Unreached& u : report.unreached)
        out << "\nterminal " << printable(u.terminal) << " (" << printable(u.database)
            << ") not compared: " << printableDiagnostic(u.why) << "\n";
    for (const std::string& e : report.errors)
        out << "\nnot read: " << printableDiagnostic(e) << "\n";
    // The two halves are independent: no finding but one unreached terminal reads "everything
    // compared reconciles; the result is incomplete".
    out << "\n"
        << (report.differs() ? std::to_string(report.findings.size()) + " difference(s) remain"
                             : std::string("everything compared reconciles"))
        << (report.complete() ? "" : "; the result is incomplete") << "\n";
    out << "waiting: sales still on their way (a terminal or back mark not done, a header held back), not "
           "differences\n";
}

// "reconciles" only says that no difference was found, so a reader must take it together with
// "complete". Left-out lines change neither.
void printReconcileJson(const ReconcileReport& report, std::ostream& out)
{
    // The keys of --pending --json where they name the same: "configuration", "taken", "complete".
    out << "{\"taken\":" << jsonString(report.taken) << ",\"configuration\":" << jsonString(report.folder)
        << ",\"from\":" << jsonString(isoDay(report.range.from)) << ",\"to\":" << jsonString(isoDay(report.range.to))
        << ",\"complete\":" << (report.complete() ? "true" : "false")
        << ",\"reconciles\":" << (report.differs() ? "false" : "true") << ",\n\"days\":[";
    // Empty before the first element and a comma after it; each array resets it, so none starts or
    // ends with a stray comma.
    const char* sep = "";
    for (const TerminalDay& d : report.days) {
        out << sep << "\n{\"day\":" << jsonString(isoDay(d.day)) << ",\"terminal\":" << jsonString(d.terminal)
            << ",\"waiting\":" << d.waiting;
        // The keys are spelled out here because dbName gives "ERP" in capitals, while the JSON key
        // is "erp".
        for (const Db db : kDbs)
            out << ",\""
                << (db == Db::Front  ? "front"
                    : db == Db::Back ? "back"
                                     : "erp")
                << "\":" << jsonTotals(d.totals[static_cast<std::size_t>(db)]);
        out << "}";
        sep = ",";
    }
    out << "],\n\"differences\":[";
    sep = "";
    for (const Finding& f : report.findings) {
        // "requeue" tells the kind of difference only; requeue() also passes over a finding whose
        // backTable is empty.
        out << sep << "\n{\"day\":" << jsonString(isoDay(f.day)) << ",\"saleNo\":" << jsonString(f.saleNo)
            << ",\"terminal\":" << jsonString(f.terminal) << ",\"kind\":" << jsonString(differenceName(f.kind))
            << ",\"table\":" << jsonString(f.table) << ",\"what\":" << jsonString(f.what)
            << ",\"requeue\":" << (f.requeueable() ? "true" : "false") << "}";
        sep = ",";
    }
    out << "],\n\"leftOut\":[";
    sep = "";
    for (const LeftOut& l : report.leftOut) {
        out << sep << "\n{\"day\":" << jsonString(isoDay(l.day)) << ",\"saleNo\":" << jsonString(l.saleNo)
            << ",\"terminal\":" << jsonString(l.terminal) << ",\"table\":" << jsonString(l.table)
            << ",\"line\":" << jsonString(l.line) << ",\"reason\":" << jsonString(l.reason) << "}";
        sep = ",";
    }
    out << "],\n\"unreached\":[";
    sep = "";
    for (const Unreached& u : report.unreached) {
        out << sep << "{\"terminal\":" << jsonString(u.terminal) << ",\"database\":" << jsonString(u.database)
            << ",\"error\":" << jsonString(u.why) << "}";
        sep = ",";
    }
    out << "],\n\"errors\":[";
    sep = "";
    for (const std::string& e : report.errors) {
        out << sep << jsonString(e);
        sep = ",";
    }
    out << "]}\n";
}

} // namespace qv::survey
