#include "tools/Pending.h"

#include "app/ConnectionRegistry.h"
#include "app/Roster.h"
#include "collect/Probe.h"
#include "collect/Tables.h"
#include "db/CodePage.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/RowSet.h"
#include "db/SqlText.h"
#include "db/Text.h"
#include "post/CostPosting.h"
#include "post/FieldReading.h"
#include "post/HeaderPosting.h"
#include "post/RocDate.h"
#include "post/SalesPass.h"

#include <ctime>
#include <map>
#include <string_view>

namespace qv::survey {

namespace {

using db::Value;


// YYYYMMDD of a date value or of a text "Y/M/D" ("-" also taken), a year below 1000 being
// an ROC year; nullopt for anything else.
std::optional<long> dayOf(const Value& v)
{
    std::string_view text;
    std::string momentText;
    if (v.asMoment()) {
        momentText = v.toText(); // YYYY-MM-DD, a timestamp with its time after a blank
        text = std::string_view(momentText).substr(0, momentText.find(' '));
    } else if (const db::Text* t = v.asTextValue()) {
        text = db::trimmed(t->bytes);
    } else {
        return std::nullopt;
    }
    long parts[3] = {0, 0, 0};
    std::size_t part = 0, digits = 0;
    for (const char ch : text) {
        if (ch >= '0' && ch <= '9' && digits < 5) {
            parts[part] = parts[part] * 10 + (ch - '0');
            ++digits;
        } else if ((ch == '/' || ch == '-') && digits > 0 && part < 2) {
            ++part;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    if (part != 2 || digits == 0 || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31)
        return std::nullopt;
    const long year = parts[0] < 1000 ? parts[0] + 1911 : parts[0];
    return year * 10000 + parts[1] * 100 + parts[2];
}

// The index of a cursor column by name; the selects below name every column they read.
std::size_t columnOf(const db::Cursor& cursor, std::string_view name)
{
    for (std::size_t i = 0; i < cursor.columns().size(); ++i)
        if (cursor.columns()[i].name == name)
            return i;
    throw db::Error("the select has no column " + std::string(name));
}

// Runs a select in a read-only snapshot and hands each row to work.
template <typename Work>
void eachRow(db::Connection& c, const std::string& sql, Work&& work)
{
    db::Cursor cursor = c.openCursor(sql);
    std::vector<Value> row;
    while (cursor.fetch(row))
        work(cursor, row);
}

// A back date as the posting stages convert it; nullopt where the stage would fail on it.
std::optional<std::string> gregorian(const Value& date)
{
    try {
        return post::RocToGregorian(date.toText());
    } catch (const post::DateConversionError&) {
        return std::nullopt;
    }
}

// Reads one table, its failure recorded in the table. A server that stopped answering is
// not asked again for the place's remaining tables.
template <typename Read>
void readTable(Place& place, db::Connection& c, TablePending table, Read&& read)
{
    if (c.stoppedAnswering()) {
        table.error = "not read: the server stopped answering";
    } else {
        try {
            read(table);
        } catch (const std::exception& e) {
            table.error = db::diagnosticText(e);
            table.tallies = {};
        }
    }
    place.tables.push_back(std::move(table));
}

// Front tables: TRN_CODE null or empty is not yet collected (a row the back database did not
// take is set back so, and waits with them until it moves), '*' taken by a collection that
// did not finish (its terminal failed, or a run is collecting it now), which the next one
// takes again.
void readFront(Place& place, db::Connection& front)
{
    std::vector<const char*> tables;
    for (const collect::PassTables& pass : collect::kPasses)
        tables.insert(tables.end(), {pass.frontHeader, pass.frontDetail});
    tables.push_back(collect::kCardTable);
    for (const char* table : tables)
        readTable(place, front, {table, {State::Waiting, State::Held}}, [&](TablePending& t) {
            eachRow(front,
                    "SELECT SAL_DATE, TRN_CODE, COUNT(*) AS N FROM " + std::string(table) + " WHERE " +
                        collect::kNotCollected + " GROUP BY SAL_DATE, TRN_CODE",
                    [&](const db::Cursor&, const std::vector<Value>& row) {
                        const bool held = db::trimmed(row[1].toText()) == collect::kTakenMark;
                        t[held ? State::Held : State::Waiting].add(row[0], static_cast<long>(row[2].toInt()));
                    });
        });
}

// What the ERP database tells of a back sale: whether its machine is in MCH_ITEM (asked
// once per machine) and whether it was turned into a sales order, asked as the header stage
// asks.
class ErpChecks {
public:
    explicit ErpChecks(db::Connection& erp) : erp_(erp) {}

    bool knownMachine(const std::string& machineNo)
    {
        answering();
        const auto found = machines_.find(machineNo);
        if (found != machines_.end())
            return found->second;
        bool known = false;
        eachRow(erp_, "SELECT * FROM MCH_ITEM WHERE MCH_NO = '" + db::sqlQuote(machineNo) + "'",
                [&](const db::Cursor&, const std::vector<Value>&) { known = true; });
        machines_.emplace(machineNo, known);
        return known;
    }

    // The header stage's own check.
    bool salesOrder(const post::SalesPass& pass, const std::string& saleDate, const std::string& saleNo)
    {
        answering();
        db::Cursor cursor = erp_.openCursor(db::joinLines(post::salesOrderCheck(pass, saleDate, saleNo)));
        std::vector<Value> row;
        return cursor.fetch(row) && !row.at(columnOf(cursor, "SAL_NO")).isNull();
    }

private:
    // A server that stopped answering is not waited for again, row after row.
    void answering() const
    {
        if (erp_.stoppedAnswering())
            throw db::Error("the ERP server stopped answering");
    }

    db::Connection& erp_;
    std::map<std::string, bool> machines_;
};

// Back sales headers: any TRAN_CODE but 'True' waits for the next run. Of those, held back
// are the headers the next run will fail on for what the data shows (a date or number that
// is null, a date that does not convert, a machine MCH_ITEM does not know), skipped the sales
// already turned into sales orders (the point-exchange pass has none).
void readBackHeaders(Place& place, db::Connection& back, ErpChecks* erp)
{
    for (const post::SalesPass& pass : post::kSalesPasses)
        readTable(place, back, {pass.sourceHeader, {State::Waiting, State::Held, State::Skipped}}, [&](TablePending& t) {
            if (!erp)
                t.note = "the ERP database was not read: held back and skipped not told";
            eachRow(back,
                    "SELECT SAL_DATE, SAL_NO, MCH_NO FROM " + std::string(pass.sourceHeader) + " WHERE " +
                        post::kHeaderMarks.notDone(),
                    [&](const db::Cursor&, const std::vector<Value>& row) {
                        const Value& date = row[0];
                        const std::optional<std::string> saleDate =
                            date.isNull() || row[1].isNull() ? std::nullopt : gregorian(date);
                        if (!saleDate) {
                            t[State::Held].add(date);
                            return;
                        }
                        if (!erp) {
                            t[State::Waiting].add(date);
                            return;
                        }
                        try {
                            const std::string saleNo = post::trimmedText(row[1].toText());
                            if (post::checksSalesOrders(pass.kind) && erp->salesOrder(pass, *saleDate, saleNo))
                                t[State::Skipped].add(date);
                            else if (!erp->knownMachine(post::trimmedText(row[2].toText())))
                                t[State::Held].add(date);
                            else
                                t[State::Waiting].add(date);
                        } catch (const db::Error& e) {
                            // The posting run would stop on this sale's look-up.
                            t[State::Held].add(date);
                            if (t.note.empty())
                                t.note = "a look-up in the ERP database failed: " + db::diagnosticText(e);
                        }
                    });
        });
}

bool tableExists(db::Connection& c, const std::string& table)
{
    bool found = false;
    eachRow(c, "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'",
            [&](const db::Cursor&, const std::vector<Value>&) { found = true; });
    return found;
}

// Card slips, gifts and discount rolls: any TRN_CODE but 'Y' waits; a row whose date does
// not convert is held back. The back CREDIT_CARD is the agent's own table, which it creates
// when missing: until then no slip waits there.
void readSideRows(Place& place, db::Connection& back)
{
    for (const char* table : {"CREDIT_CARD", "POS_GIVE", "POS_DISROL"})
        readTable(place, back, {table, {State::Waiting, State::Held}}, [&](TablePending& t) {
            if (std::string_view(table) == "CREDIT_CARD" && !tableExists(back, table)) {
                t.note = "not created yet (the agent creates it at its next run)";
                return;
            }
            eachRow(back,
                    "SELECT SAL_DATE, COUNT(*) AS N FROM " + std::string(table) + " WHERE " +
                        post::kSideRowMarks.notDone() + " GROUP BY SAL_DATE",
                    [&](const db::Cursor&, const std::vector<Value>& row) {
                        t[gregorian(row[0]) ? State::Waiting : State::Held].add(row[0], static_cast<long>(row[1].toInt()));
                    });
        });
}

// Back costs: any TRN_CODE but 'True' waits; one whose date does not convert is held back,
// one without a cost (0 or NULL) is skipped by every run and keeps 'Wait' for good.
void readBackCosts(Place& place, db::Connection& back)
{
    readTable(place, back, {"POS_COST", {State::Waiting, State::Held, State::Skipped}}, [&](TablePending& t) {
        eachRow(back, "SELECT SAL_DATE, P_COST FROM POS_COST WHERE " + post::kCostMarks.notDone(),
                [&](const db::Cursor&, const std::vector<Value>& row) {
                    const State s = !gregorian(row[0])       ? State::Held
                                    : post::isNoCost(row[1]) ? State::Skipped
                                                             : State::Waiting;
                    t[s].add(row[0]);
                });
    });
}

// ERP costs at 'W' wait to be written onto their sale lines, and so do those at 'H', which
// an earlier run held back and every run tries again; one with a cost whose ORD_NO is not a
// number is held back (every run reports it until it is mended), whatever its mark.
void readErpCosts(Place& place, db::Connection& erp)
{
    readTable(place, erp, {"POS_COST", {State::Waiting, State::Held}}, [&](TablePending& t) {
        eachRow(erp, "SELECT SAL_DATE, P_COST, ORD_NO FROM POS_COST WHERE TRN_CODE = 'W' OR TRN_CODE = 'H'",
                [&](const db::Cursor&, const std::vector<Value>& row) {
                    bool held = false;
                    if (!row[1].isNull()) {
                        try {
                            db::bare(row[2].toText());
                        } catch (const db::SqlTextError&) {
                            held = true;
                        }
                    }
                    t[held ? State::Held : State::Waiting].add(row[0]);
                });
    });
}

// Whether the terminal counts as online by the agent's own probe.
bool answers(collect::EchoClient& echo, const std::string& address, std::string& why)
{
    try {
        if (collect::probe(echo, address))
            return true;
        why = "no answer to the probe's last echo request";
    } catch (const collect::EchoError& e) {
        why = e.what();
    }
    return false;
}

Place surveyFront(const base::Terminal& terminal, const app::Settings& settings, collect::EchoClient* echo)
{
    const std::string address(db::trimmed(terminal.host));
    Place place{Place::Kind::Front, terminal.display, address + ":" + settings.posLoc, true, {}, {}};
    place.database = db::toDisplayText(place.database);
    if (echo && !answers(*echo, address, place.error)) {
        place.reachable = false;
        return place;
    }
    db::Connection front("SQLCon_Loc");
    front.params() = db::frontParams(address, app::frontProfile(settings));
    front.setParam("ReadOnly", "True");
    try {
        front.open();
    } catch (const std::exception& e) {
        place.reachable = false;
        place.error = "cannot be opened: " + db::diagnosticText(e);
        return place;
    }
    readFront(place, front);
    return place;
}

std::string localTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

} // namespace

void Tally::add(const db::Value& date, long n)
{
    rows += n;
    const std::optional<long> day = dayOf(date);
    if (day && (!oldest || *day < oldestDay)) {
        oldestDay = *day;
        oldest = db::toDisplayText(db::trimmed(date.toText()));
    }
}

const char* stateName(State s)
{
    switch (s) {
    case State::Waiting:
        return "waiting";
    case State::Held:
        return "held";
    case State::Skipped:
        return "skipped";
    }
    return "";
}

bool PendingReport::incomplete() const
{
    for (const Place& place : places) {
        if (place.kind == Place::Kind::Front)
            continue;
        if (!place.error.empty())
            return true;
        for (const TablePending& table : place.tables)
            if (!table.error.empty())
                return true;
    }
    return false;
}

PendingReport surveyPending(const std::filesystem::path& folder, collect::EchoClient* echo)
{
    PendingReport report{std::filesystem::absolute(folder).string(), localTime(), {}};
    const app::Settings settings = app::readSettings(folder);

    Place erpPlace{Place::Kind::Erp, "ERP", {}, true, {}, {}};
    db::Connection erp("SQLConnection1");
    std::vector<base::Terminal> roster;
    try {
        erp.params() = app::loadConnection(folder, "Druvik");
        erp.setParam("ReadOnly", "True"); // every transaction read-only, whatever it runs
        erpPlace.database = erp.database();
        erp.open();
        db::RowSet rows(erp);
        rows.setForwardOnly(true);
        roster = app::readRoster(rows);
    } catch (const std::exception& e) {
        erpPlace.reachable = erp.isOpen();
        erpPlace.error = (erp.isOpen() ? "the terminal roster (MCH_ITEM) cannot be read: " : "cannot be opened: ") +
                         db::diagnosticText(e);
    }

    for (const base::Terminal& terminal : roster)
        report.places.push_back(surveyFront(terminal, settings, echo));

    Place backPlace{Place::Kind::Back, "back", db::toDisplayText(settings.source), true, {}, {}};
    db::Connection back("SQLCon_POS");
    back.params() = db::startupParams();
    db::fillProfile(back.params(), settings.source, app::readBackPassword(folder));
    back.setParam("ReadOnly", "True");
    try {
        back.open();
    } catch (const std::exception& e) {
        backPlace.reachable = false;
        backPlace.error = "cannot be opened: " + db::diagnosticText(e);
    }
    if (back.isOpen()) {
        std::optional<ErpChecks> checks;
        if (erp.isOpen())
            checks.emplace(erp);
        readBackHeaders(backPlace, back, checks ? &*checks : nullptr);
        readSideRows(backPlace, back);
        readBackCosts(backPlace, back);
    }
    report.places.push_back(std::move(backPlace));

    if (erp.isOpen())
        readErpCosts(erpPlace, erp);
    report.places.push_back(std::move(erpPlace));
    return report;
}

} // namespace qv::survey
