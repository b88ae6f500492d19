/*
 * Prints a survey as an aligned table for people and as one JSON object for programs. printPending
 * first gathers its lines, then measures the columns, then writes, since a column's width is known
 * only after the last line. Under the table it puts a legend, the tables' notes and the database
 * of each place. printPendingJson builds its object from jsonPlace, jsonTables and jsonOptional,
 * and also holds the tables in which nothing waits, which the table for people leaves out.
 */
#include "tools/Glyphs.h"
#include "tools/Masking.h"
#include "tools/Pending.h"

#include <algorithm>
#include <string>
#include <vector>

namespace qv::survey {

namespace {

// A table gets a line when something waits in it or it could not be read.
bool shown(const TablePending& t)
{
    return !t.error.empty() || std::ranges::any_of(t.tallies, [](const Tally& tally) { return tally.rows > 0; });
}

// Fills up with blanks to width as textWidth measures it, in front when right is set. The min
// keeps the unsigned subtraction from wrapping round: a text wider than width gets no blanks and
// is not cut.
std::string padded(const std::string& text, std::size_t width, bool right = false)
{
    const std::string pad(width - std::min(width, textWidth(text)), ' ');
    return right ? pad + text : text + pad;
}

std::string jsonOptional(const std::string& s)
{
    return s.empty() ? "null" : jsonString(s);
}

// An object keyed by table name. A table with an error holds the error alone, so that a reader
// cannot take missing counts for zeros; otherwise it has rows and oldest per state, and a note if
// there is one.
std::string jsonTables(const Place& place)
{
    std::string out = "{";
    for (const TablePending& t : place.tables) {
        // out starts as "{", so a length above 1 means that an entry stands before this one and a
        // comma is due.
        out += (out.size() > 1 ? "," : "") + jsonString(t.table) + ":{";
        if (!t.error.empty()) {
            out += "\"error\":" + jsonString(t.error) + "}";
            continue;
        }
        std::string states;
        for (const State s : t.states) {
            const Tally& tally = t[s];
            states += (states.empty() ? "" : ",") + jsonString(stateName(s)) +
                      ":{\"rows\":" + std::to_string(tally.rows) +
                      ",\"oldest\":" + (tally.oldest ? jsonString(*tally.oldest) : "null") + "}";
        }
        out += states;
        if (!t.note.empty())
            out += ",\"note\":" + jsonString(t.note);
        out += "}";
    }
    return out + "}";
}

std::string jsonPlace(const Place& place)
{
    std::string out = "{";
    if (place.kind == Place::Kind::Front)
        out += "\"terminal\":" + jsonString(place.name) + ",";
    out += "\"database\":" + jsonString(place.database) + ",\"reachable\":" + (place.reachable ? "true" : "false") +
           ",\"error\":" + jsonOptional(place.error) + ",\"tables\":" + jsonTables(place) + "}";
    return out;
}

} // namespace

void printPending(const PendingReport& report, std::ostream& out)
{
    out << "What waits, " << report.taken << " (configuration " << printable(report.folder) << ")\n\n";

    // A line is either the cells where, table, then rows and oldest of waiting, held back and
    // skipped, or a message after where. Every value in them is printable: none makes a line.
    struct Line {
        std::vector<std::string> cells;
        std::string message;
    };
    std::vector<Line> lines;
    // The heading is an ordinary line, so its words count for the widths too. Its eight cells fix
    // the number of columns, and its order of states has to match kStates.
    lines.push_back({{"where", "table", "waiting", "oldest", "held back", "oldest", "skipped", "oldest"}, {}});
    const auto message = [&](const std::string& where, const std::string& text) {
        lines.push_back({{printable(where)}, printableDiagnostic(text)});
    };
    for (const Place& place : report.places) {
        if (!place.error.empty()) {
            // An ERP database whose roster could not be read still tells its own tables.
            message(place.name, place.reachable ? place.error : "not reachable: " + place.error);
            if (place.tables.empty())
                continue;
        } else if (std::ranges::none_of(place.tables, shown)) {
            message(place.name, "nothing waits");
            continue;
        }
        for (const TablePending& t : place.tables) {
            if (!shown(t))
                continue;
            if (!t.error.empty()) {
                message(place.name, t.table + " cannot be read: " + t.error);
                continue;
            }
            std::vector<std::string> cells = {printable(place.name), printable(t.table)};
            for (const State s : kStates) {
                // A state that this table does not have leaves two blank cells, which keep the
                // later states under their headings; a state it has, but without a date, shows
                // "-".
                const bool known = std::ranges::find(t.states, s) != t.states.end();
                cells.push_back(known ? std::to_string(t[s].rows) : "");
                cells.push_back(known ? printable(t[s].oldest.value_or("-")) : "");
            }
            lines.push_back({std::move(cells), {}});
        }
    }

    // A message is no cell, so a long one does not widen the columns; its place name still counts.
    std::vector<std::size_t> width(lines.front().cells.size(), 0);
    for (const Line& line : lines)
        for (std::size_t col = 0; col < line.cells.size(); ++col)
            width[col] = std::max(width[col], textWidth(line.cells[col]));
    for (const Line& line : lines) {
        std::string text = padded(line.cells[0], width[0]);
        if (!line.message.empty()) {
            out << text << "  " << line.message << "\n";
            continue;
        }
        for (std::size_t col = 1; col < line.cells.size(); ++col) {
            // Columns 2, 4 and 6 are the counts, set to the right; 3, 5 and 7 are their oldest
            // dates.
            const bool count = col % 2 == 0;
            text += "  " + padded(line.cells[col], width[col], count);
        }
        // Cuts the blanks that padding leaves after the last filled cell.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << "\n";
    }

    out << "\nterminals: waiting = not yet collected (TRN_CODE null or empty; rows the back database did not take "
           "wait here, with their old dates), held back = '*' (a collection that did not finish)\n"
           "back sales: waiting = TRAN_CODE not 'True'; held back = the next run fails on them (date or number "
           "null, a date that does not convert, a machine not in MCH_ITEM); skipped = already turned into a sales "
           "order\n"
           "back side rows: waiting = TRN_CODE not 'Y'; held back = a date that does not convert\n"
           "back POS_COST: waiting = TRN_CODE not 'True'; held back = a date that does not convert; skipped = no "
           "cost (0 or null), kept 'Wait'\n"
           "ERP POS_COST: waiting = TRN_CODE 'W'; held back = an ORD_NO that is not a number\n";
    bool notes = false;
    for (const Place& place : report.places)
        for (const TablePending& t : place.tables)
            if (!t.note.empty()) {
                out << (notes ? "" : "\nnotes:\n") << "  " << printable(place.name) << " " << printable(t.table) << ": "
                    << printableDiagnostic(t.note) << "\n";
                notes = true;
            }
    // Each place has put at least one line or message into lines, so width[0] fits the names here
    // too.
    out << "\ndatabases:\n";
    for (const Place& place : report.places)
        out << "  " << padded(printable(place.name), width[0]) << "  " << printable(place.database) << "\n";
}

void printPendingJson(const PendingReport& report, std::ostream& out)
{
    // Without a back or ERP place in the report its member stays null, while no terminals give an
    // empty array.
    std::string terminals, back = "null", erp = "null";
    for (const Place& place : report.places) {
        if (place.kind == Place::Kind::Front)
            terminals += (terminals.empty() ? "" : ",") + jsonPlace(place);
        else
            (place.kind == Place::Kind::Back ? back : erp) = jsonPlace(place);
    }
    out << "{\"taken\":" << jsonString(report.taken) << ",\"configuration\":" << jsonString(report.folder)
        << ",\"complete\":" << (report.incomplete() ? "false" : "true") << ",\"terminals\":[" << terminals
        << "],\"back\":" << back << ",\"erp\":" << erp << "}\n";
}

} // namespace qv::survey
