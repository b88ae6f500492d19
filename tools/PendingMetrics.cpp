/*
 * Turns a finished survey into gauges in Prometheus's text form. printPendingMetrics walks the
 * places anew for each per-database or per-table family, because the samples of one family have to
 * stand together under its heading. The helpers above it turn times into Unix seconds and build
 * the labels. Rows, ages and a survey time that could not be had leave their sample out instead of
 * showing as 0. The text is built whole in memory and written at the end.
 */
#include "tools/PendingMetrics.h"

#include "app/Exposition.h"
#include "tools/Masking.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace qv::survey {

namespace {

using Labels = app::Exposition::Labels;

// Local time as Unix seconds; none when the fields are no time.
std::optional<double> localSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0: 2024-03-05 becomes 124, 2 and 5.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime find out from the date whether summer time holds; a 0 would put summer times
    // an hour off.
    t.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&t);
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<double>(seconds);
}

// "YYYY-MM-DD HH:MM:SS" as Unix seconds.
std::optional<double> takenSeconds(const std::string& taken)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // A text that breaks off early, such as a date without a time, fills fewer than six fields and
    // gives none.
    if (std::sscanf(taken.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return std::nullopt;
    return localSeconds(y, mo, d, h, mi, s);
}

const char* placeKind(Place::Kind kind)
{
    switch (kind) {
    case Place::Kind::Front: return "terminal";
    case Place::Kind::Back: return "back";
    case Place::Kind::Erp: return "erp";
    }
    return "";
}

// Label values are printable as well: the exposition escapes a line break, and a terminal
// shows no other control character of a value either.
Labels placeLabels(const Place& place) { return {{"place", placeKind(place.kind)}, {"where", printable(place.name)}}; }

Labels tableLabels(const Place& place, const TablePending& table)
{
    Labels labels = placeLabels(place);
    labels.emplace_back("table", printable(table.table));
    return labels;
}

} // namespace

void printPendingMetrics(const PendingReport& report, std::ostream& out)
{
    app::Exposition metrics;
    const std::optional<double> taken = takenSeconds(report.taken);
    if (taken)
        metrics.gauge("quorvane_pending_survey_timestamp_seconds", "When the survey of what waits was taken, in Unix seconds.",
                      *taken);
    metrics.gauge("quorvane_pending_complete",
                  "1 when the back and ERP databases and all their tables could be read.", report.incomplete() ? 0 : 1);

    metrics.family("quorvane_pending_database_read", "gauge", "1 when the database was reached and read.");
    for (const Place& place : report.places)
        metrics.sample("quorvane_pending_database_read", place.error.empty() ? 1 : 0, placeLabels(place));

    metrics.family("quorvane_pending_table_read", "gauge", "1 when the table could be read.");
    for (const Place& place : report.places)
        for (const TablePending& t : place.tables)
            metrics.sample("quorvane_pending_table_read", t.error.empty() ? 1 : 0, tableLabels(place, t));

    metrics.family("quorvane_pending_rows", "gauge",
                   "Rows by state: waiting (not yet moved), held (held back), skipped (kept aside for good).");
    // A table that could not be read gets no sample here, since a 0 would say that nothing waits
    // in it.
    for (const Place& place : report.places)
        for (const TablePending& t : place.tables)
            if (t.error.empty())
                for (const State s : t.states) {
                    Labels labels = tableLabels(place, t);
                    labels.emplace_back("state", stateName(s));
                    metrics.sample("quorvane_pending_rows", static_cast<double>(t[s].rows), labels);
                }

    metrics.family("quorvane_pending_oldest_age_seconds", "gauge",
                   "Age of the oldest row by state, from the start of its sale date to the survey.");
    for (const Place& place : report.places)
        for (const TablePending& t : place.tables)
            for (const State s : t.states) {
                // No age is given for an unread table, for a survey time that did not parse, or
                // for a state without rows or without an oldest date.
                const Tally& tally = t[s];
                if (!t.error.empty() || !taken || tally.rows == 0 || !tally.oldest)
                    continue;
                // oldestDay is a number like 20240305, split into 2024, 3 and 5. The age runs from
                // local midnight of that day: a survey at 2024-03-06 12:00:00 gives 36 hours,
                // 129600 seconds, if the clocks did not change between.
                const auto day = localSeconds(static_cast<int>(tally.oldestDay / 10000),
                                              static_cast<int>(tally.oldestDay / 100 % 100),
                                              static_cast<int>(tally.oldestDay % 100));
                if (!day)
                    continue;
                Labels labels = tableLabels(place, t);
                labels.emplace_back("state", stateName(s));
                metrics.sample("quorvane_pending_oldest_age_seconds", *taken - *day, labels);
            }
    out << metrics.text();
}

} // namespace qv::survey
