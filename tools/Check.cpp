/*
 * Finds out whether a run of the agent could go through, by opening the ERP database, the back
 * database and each terminal's front read-only and turning every finding into a line with a
 * verdict, a subject and a reason. checkStore sets the order: configuration files first, then the
 * ERP, whose roster decides which terminals are visited, then the back, then the terminals. Errors
 * of one step are caught there and become Fail lines, so later steps still run and one report can
 * name several problems. The table lists are built from the same constants the collecting and
 * posting code supplies, and tableLine tests each entry. One Fail makes runCanGo false and the
 * exit status 1; a Warn does not.
 */
#include "tools/Check.h"

#include "tools/ConfigCheck.h"

#include "app/ConnectionRegistry.h"
#include "app/IniFile.h"
#include "app/Roster.h"
#include "app/Settings.h"
#include "base/CardSlip.h"
#include "base/State.h"
#include "collect/Probe.h"
#include "collect/Tables.h"
#include "db/CodePage.h"
#include "db/Error.h"
#include "db/NumberText.h"
#include "db/Params.h"
#include "db/RowSet.h"
#include "db/Schema.h"
#include "db/Session.h"
#include "db/Text.h"
#include "post/SalesPass.h"
#include "tools/Glyphs.h"
#include "tools/Masking.h"
#include "tools/Pending.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace qv::survey {

namespace {

namespace fs = std::filesystem;
using Verdict = CheckLine::Verdict;

std::string shown(const std::string& bytes)
{
    return db::toDisplayText(bytes);
}

std::string diagnostic(const std::exception& e)
{
    return db::toDisplayText(db::diagnosticText(e));
}

// A table a run reads or writes, with the columns it needs.
struct TableNeed {
    std::string table;
    // When empty, the table only has to exist and be readable.
    std::vector<std::string> columns;
    // What the line of a missing table says (empty: "missing") and its verdict.
    std::string whenMissing;
    // Ok for a table the agent creates itself, whose absence does not stop a run.
    Verdict missingVerdict = Verdict::Fail;
};

constexpr const char* kAgentCreates = "missing: the agent creates it when it first opens the database";

// Each HeaderColumn carries a front and a back name, and front picks one side throughout. The mark
// column comes last: TRN_CODE on a front, the one of kHeaderMarks on the back.
std::vector<std::string> headerColumns(bool front)
{
    std::vector<std::string> columns;
    for (const collect::HeaderColumn& c : collect::kHeaderColumns)
        columns.push_back(front ? c.front : c.back);
    columns.push_back(front ? "TRN_CODE" : post::kHeaderMarks.column);
    return columns;
}

// mark is null for the back's detail tables, which are checked without a mark column.
std::vector<std::string> detailColumns(const char* mark)
{
    std::vector<std::string> columns(std::begin(collect::kDetailColumns), std::end(collect::kDetailColumns));
    if (mark)
        columns.push_back(mark);
    return columns;
}

// Unlike in detailColumns, mark must not be null: it is turned into a string unconditionally.
std::vector<std::string> cardColumns(const char* mark)
{
    std::vector<std::string> columns(std::begin(base::kCardColumns), std::end(base::kCardColumns));
    columns.push_back(mark);
    return columns;
}

// LEASE_ID has to stay first: checkErp skips the first entry to get the columns a run updates.
const std::vector<std::string> kLeaseColumns = {"LEASE_ID", "HOLDER",  "HOST_NAME", "PROCESS_ID",
                                                "MACHINE",  "STARTED", "HEARTBEAT", "LEASE_SECONDS"};

std::vector<TableNeed> erpTables()
{
    // TRAN_STATE keeps the default Fail although the agent could create it, because a new table
    // lacks the row a run needs. The lease and card tables may be missing.
    std::vector<TableNeed> tables = {
        {"MCH_ITEM", {"MCH_NO", "MCH_IP"}, {}},
        {"TRAN_STATE", {"STATE"}, "missing: the agent would create it empty, and a run needs its one row"},
        {std::string(db::kRunLeaseTable), kLeaseColumns, kAgentCreates, Verdict::Ok},
        {collect::kCardTable, {}, kAgentCreates, Verdict::Ok},
    };
    // The tables posted to are listed without columns, so only their presence and readability are
    // tested.
    for (const post::SalesPass& pass : post::kSalesPasses) {
        tables.push_back({pass.targetHeader, {}, {}});
        tables.push_back({pass.targetDetail, {}, {}});
    }
    for (const char* table :
         {"POSTOSALE", "PRODUCT", "PROD_SALE", "MEMBER", "MEMPOINT_USED", "POS_COST", "POS_GIVE", "POS_DISROL"})
        tables.push_back({table, {}, {}});
    return tables;
}

std::vector<TableNeed> backTables()
{
    std::vector<TableNeed> tables;
    for (const post::SalesPass& pass : post::kSalesPasses) {
        // The point exchange's source tables get no column list; those of the other passes must
        // have the columns that collecting fills.
        const bool collected = pass.kind != post::PassKind::PointExchange;
        tables.push_back({pass.sourceHeader, collected ? headerColumns(false) : std::vector<std::string>{}, {}});
        tables.push_back({pass.sourceDetail, collected ? detailColumns(nullptr) : std::vector<std::string>{}, {}});
    }
    for (const char* table : {"POS_COST", "POS_GIVE", "POS_DISROL"})
        tables.push_back({table, {}, {}});
    tables.push_back({collect::kCardTable, cardColumns(post::kSideRowMarks.column), kAgentCreates, Verdict::Ok});
    return tables;
}

std::vector<TableNeed> frontTables()
{
    std::vector<TableNeed> tables;
    for (const collect::PassTables& pass : collect::kPasses) {
        tables.push_back({pass.frontHeader, headerColumns(true), {}});
        tables.push_back({pass.frontDetail, detailColumns("TRN_CODE"), {}});
    }
    // A front without the card table fails, whereas the ERP and back lists accept its absence
    // because the agent creates it there.
    tables.push_back({collect::kCardTable, cardColumns("TRN_CODE"), {}});
    return tables;
}

// The system table holds unquoted names in upper case and the comparison is exact, so table has to
// be given in upper case.
bool tableExists(db::Connection& c, const std::string& table)
{
    return !c.select("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {db::Value::text(table)}).rows.empty();
}

// The line of one table: there (or missing, as need says), with its columns, and readable.
CheckLine tableLine(db::Connection& c, const std::string& place, const TableNeed& need)
{
    const std::string what = place + " table " + need.table;
    try {
        if (!tableExists(c, need.table))
            return {need.missingVerdict, what, need.whenMissing.empty() ? "missing" : need.whenMissing};
        // The system tables pad names with blanks, hence the TRIM. Both sides are raised to upper
        // case, so the spelling in the constants does not matter.
        std::set<std::string> present;
        for (const auto& row :
             c.select("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ?",
                      {db::Value::text(need.table)})
                 .rows)
            present.insert(db::upperAscii(row.at(0).toText()));
        // Gathers every missing column, as in "A, B", so that one check shows them all.
        std::string lacking;
        for (const std::string& column : need.columns)
            if (!present.count(db::upperAscii(column)))
                lacking += (lacking.empty() ? "" : ", ") + db::upperAscii(column);
        if (!lacking.empty())
            return {Verdict::Fail, what, "lacks the column(s) a run needs: " + lacking};
        // FIRST 0 fetches no row, but the server still has to prepare the statement, so a missing
        // SELECT right shows up here as an exception.
        c.select("SELECT FIRST 0 * FROM " + need.table);
    } catch (const std::exception& e) {
        return {Verdict::Fail, what, "cannot be read: " + diagnostic(e)};
    }
    return {Verdict::Ok, what,
            need.columns.empty() ? "there and readable" : "there and readable, with the columns a run needs"};
}

// Who the ERP connection is: its user and role, and whether it holds every right.
struct Grantee {
    std::string user;
    std::string role;
    std::string admin; // why it holds every right; empty when it does not
};

Grantee granteeOf(db::Connection& erp)
{
    Grantee g;
    const db::ResultData who = erp.select("SELECT TRIM(CURRENT_USER), TRIM(CURRENT_ROLE) FROM RDB$DATABASE");
    g.user = who.rows.at(0).at(0).toText();
    g.role = who.rows.at(0).at(1).toText();
    // The database's owner, not a table's; rightsLine looks up the table's owner itself.
    const db::ResultData owner = erp.select("SELECT TRIM(MON$OWNER) FROM MON$DATABASE");
    // Each of the three holds every right in Firebird, so rightsLine can skip the grants. The
    // first match is the reason reported: SYSDBA who also owns the database is shown as SYSDBA.
    if (db::iequals(g.user, "SYSDBA"))
        g.admin = "SYSDBA";
    else if (db::iequals(g.role, "RDB$ADMIN"))
        g.admin = "role RDB$ADMIN";
    else if (!owner.rows.empty() && db::iequals(owner.rows.at(0).at(0).toText(), g.user))
        g.admin = "the database's owner";
    return g;
}

// The ERP user's rights on a table the run writes, from the system tables: the table's owner
// and an administrator hold every right, anyone else what was granted to the user, to the
// role of the connection or to PUBLIC. updates: the columns the run updates (a grant of
// UPDATE on those columns alone suffices).
CheckLine rightsLine(db::Connection& erp, const Grantee& who, const std::string& table, const std::vector<char>& needed,
                     const std::vector<std::string>& updates, const char* use)
{
    const std::string what = "ERP rights on " + table;
    const std::string user = shown(who.user);
    try {
        // Comes before the rights, since a table that does not exist has no owner or grants to
        // read. Whether its absence matters is judged by tableLine.
        if (!tableExists(erp, table))
            return {Verdict::Ok, what,
                    "the table is missing: the agent creates it, and its creator holds every right on it"};
        if (!who.admin.empty())
            return {Verdict::Ok, what, user + " holds every right (" + who.admin + ")"};
        // An owner's rights do not depend on grants, so ownership is settled before those are
        // read.
        const db::ResultData owner = erp.select(
            "SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {db::Value::text(table)});
        if (!owner.rows.empty() && db::iequals(owner.rows.at(0).at(0).toText(), who.user))
            return {Verdict::Ok, what, user + " holds every right (the table's owner)"};
        std::map<char, std::set<std::string>> granted; // privilege: its columns, "" for the whole table
        // User type 8 is a user and 13 a role, object type 0 a table. Without the types, a role
        // that happens to be named like the user would count as well.
        for (const auto& row :
             erp.select("SELECT TRIM(RDB$PRIVILEGE), TRIM(RDB$FIELD_NAME) FROM RDB$USER_PRIVILEGES "
                        "WHERE RDB$RELATION_NAME = ? AND RDB$OBJECT_TYPE = 0 AND ((RDB$USER = ? AND RDB$USER_TYPE = 8) "
                        "OR (RDB$USER = ? AND RDB$USER_TYPE = 13) OR (RDB$USER = 'PUBLIC' AND RDB$USER_TYPE = 8))",
                        {db::Value::text(table), db::Value::text(who.user), db::Value::text(who.role)})
                 .rows) {
            const std::string privilege = row.at(0).toText();
            // A null field name means a grant on the whole table. Grants to the user, the role and
            // PUBLIC add up: UPDATE on HOLDER from one and on MACHINE from another give U both
            // columns.
            if (!privilege.empty())
                granted[privilege[0]].insert(row.at(1).isNull() ? "" : db::upperAscii(row.at(1).toText()));
        }
        // A whole-table grant satisfies any privilege. Column grants count for UPDATE alone, and
        // only when they cover all of updates: with {"STATE"}, a grant on STATE is enough. The
        // names are compared as given, so updates must be in upper case.
        const auto holds = [&](char p) {
            const auto found = granted.find(p);
            if (found == granted.end())
                return false;
            if (found->second.count(""))
                return true;
            return p == 'U' && std::all_of(updates.begin(), updates.end(),
                                           [&](const std::string& c) { return found->second.count(c) > 0; });
        };
        std::string missing, names;
        // missing collects only the rights not held, names all that are needed. When S and U are
        // needed and S is held, the line says "may not UPDATE" but proposes GRANT SELECT, UPDATE,
        // which is complete by itself.
        for (const char p : needed) {
            const std::string name = p == 'S' ? "SELECT" : p == 'I' ? "INSERT" : p == 'U' ? "UPDATE" : "DELETE";
            names += (names.empty() ? "" : ", ") + name;
            if (!holds(p))
                missing += (missing.empty() ? "" : ", ") + name;
        }
        // CURRENT_ROLE gives NONE for a connection without a role, so that is treated like an
        // empty one.
        const std::string as =
            user + (who.role.empty() || db::iequals(who.role, "NONE") ? "" : " (role " + shown(who.role) + ")");
        if (!missing.empty())
            return {Verdict::Fail, what,
                    as + " may not " + missing + " it: " + use + " (GRANT " + names + " ON " + table + " TO " + user +
                        ")"};
        return {Verdict::Ok, what, as + " may " + names + " it"};
    } catch (const std::exception& e) {
        return {Verdict::Fail, what, "the rights cannot be read: " + diagnostic(e)};
    }
}

// The run-state row: one row whose state lets a timed run go.
CheckLine runStateLine(db::Connection& erp)
{
    const std::string what = "ERP run state (TRAN_STATE)";
    try {
        if (!tableExists(erp, "TRAN_STATE"))
            return {Verdict::Fail, what, "no table, so no row: a run finds no state and ends doing nothing"};
        // Reads every row rather than the first, because more than one is a failure of its own.
        const db::ResultData r = erp.select("SELECT STATE FROM TRAN_STATE");
        if (r.rows.empty())
            return {
                Verdict::Fail, what,
                "no row: a run finds no state and ends doing nothing (INSERT INTO TRAN_STATE (STATE) VALUES ('0'))"};
        if (r.rows.size() > 1)
            return {Verdict::Fail, what, std::to_string(r.rows.size()) + " rows: a run needs exactly one"};
        // As the handshake reads it: a text that is not a number counts as 0.
        const std::string text(db::trimmed(r.rows.front().at(0).toText()));
        // The message shows the text itself, not the number: a state "x" counts as 0 and is
        // reported as "one row, x: free", which makes the odd value visible.
        switch (db::wholeNumberOr(text, 0)) {
        case 0:
            return {Verdict::Ok, what, "one row, " + shown(text) + ": free"};
        case 1:
            return {Verdict::Fail, what,
                    "one row, 1: a manual run holds the store; a timed run ends at once (exit status 5)"};
        // Ok because a state left at 2 does not block the next run; the lease decides whether that
        // run may go on.
        case 2:
            return {Verdict::Ok, what,
                    "one row, 2: a run holds it or ended without giving it back; the next run whose lease is free "
                    "carries on"};
        default:
            return {Verdict::Fail, what, "one row, " + shown(text) + ": not 0, 1 or 2, so a run ends doing nothing"};
        }
    } catch (const std::exception& e) {
        return {Verdict::Fail, what, "cannot be read: " + diagnostic(e)};
    }
}

// A connection that can change nothing: every transaction read-only, no after-open hook.
void readOnly(db::Connection& c)
{
    // The callers do this after filling the connection's parameters, which an assignment would
    // replace, and before open(), so that the connection starts out read-only.
    c.setParam("ReadOnly", "True");
}

// An empty rule is printed as Any or Enabled, so that the line names a value for both settings.
std::string loginText(const db::LoginRules& rules)
{
    return "LOC_AUTH " + (rules.authPlugins.empty() ? std::string("Any") : rules.authPlugins) + ", LOC_WIRE_CRYPT " +
           (rules.wireCrypt.empty() ? std::string("Enabled") : rules.wireCrypt);
}

// echo may be null: the front is then opened without a probe, and the line does not claim that the
// terminal answers.
void checkTerminal(CheckLines& out, const base::Terminal& terminal, const app::Settings& settings,
                   collect::EchoClient* echo)
{
    const std::string address(db::trimmed(terminal.host));
    const std::string what = "terminal " + terminal.display;
    if (echo) {
        try {
            // Probed before the front is opened, so a terminal that is switched off gets its line
            // without waiting for a database connection to fail.
            if (!collect::probe(*echo, address)) {
                out.add(Verdict::Fail, what, "no answer to the probe's echo requests: a run leaves it off");
                return;
            }
        } catch (const collect::EchoError& e) {
            // A probe that could not be made is kept apart from one without an answer, since the
            // terminal itself may be up.
            out.add(Verdict::Fail, what, std::string("cannot be probed: ") + e.what());
            return;
        }
    }
    db::Connection front("SQLCon_Loc");
    front.params() = db::frontParams(address, app::frontProfile(settings));
    readOnly(front);
    const std::string database = shown(front.database());
    try {
        front.open();
    } catch (const std::exception& e) {
        out.add(Verdict::Fail, what,
                "its front " + database + " cannot be opened (login rules " + loginText(settings.locLogin) +
                    "): " + diagnostic(e));
        return;
    }
    out.add(Verdict::Ok, what,
            std::string(echo ? "answers; " : "") + "front " + database + " opened (" + loginText(settings.locLogin) +
                ")");
    // One line for the tables of a terminal whose tables all hold.
    bool allHold = true;
    // A table with a problem gets a line of its own. When all hold, this list goes into a single
    // line, so a terminal in order adds two lines, not one per table.
    std::string names;
    for (const TableNeed& need : frontTables()) {
        CheckLine line = tableLine(front, what, need);
        names += (names.empty() ? "" : ", ") + need.table;
        if (line.verdict != Verdict::Ok) {
            allHold = false;
            out.lines.push_back(std::move(line));
        }
    }
    if (allHold)
        out.add(Verdict::Ok, what + " tables", names + " hold the columns a run collects");
}

// Fills roster for the terminal checks. rosterRead stays false on every early return and when
// reading fails, so the caller can tell an empty roster from one never read.
void checkErp(CheckLines& out, const fs::path& folder, std::vector<base::Terminal>& roster, bool& rosterRead)
{
    db::Connection erp("SQLConnection1");
    try {
        erp.params() = app::loadConnection(folder, "Druvik");
    } catch (const app::UnreadableFile&) {
        out.add(Verdict::Fail, "ERP database", "not opened: connections.ini cannot be read");
        return;
    }
    readOnly(erp);
    const std::string database = shown(erp.database());
    // Tested before open(), so that the line can name the missing setting instead of a failed
    // connection.
    if (db::trimmed(database).empty()) {
        out.add(Verdict::Fail, "ERP database", "not opened: connections.ini names none ([Druvik] Database)");
        return;
    }
    Grantee who;
    try {
        erp.open();
        who = granteeOf(erp);
    } catch (const std::exception& e) {
        // Both open() and granteeOf can throw here; isOpen() tells which one did.
        out.add(Verdict::Fail, "ERP database",
                database + (erp.isOpen() ? " opened, but who the user is cannot be read: " : " cannot be opened: ") +
                    diagnostic(e));
        return;
    }
    out.add(Verdict::Ok, "ERP database",
            database + " opened as " + shown(who.user) +
                (who.role.empty() || db::iequals(who.role, "NONE") ? "" : " (role " + shown(who.role) + ")"));
    // These lines are independent of each other: a missing table does not keep the state and the
    // rights from being checked.
    for (const TableNeed& need : erpTables())
        out.lines.push_back(tableLine(erp, "ERP", need));
    out.lines.push_back(runStateLine(erp));
    out.lines.push_back(rightsLine(erp, who, "TRAN_STATE", {'S', 'U'}, {"STATE"}, "a run cannot take the run state"));
    // The seven lease columns after LEASE_ID. UPDATE granted on just these is enough, while INSERT
    // must be granted on the whole table.
    std::vector<std::string> leaseUpdates(kLeaseColumns.begin() + 1, kLeaseColumns.end());
    out.lines.push_back(rightsLine(erp, who, std::string(db::kRunLeaseTable), {'S', 'I', 'U'}, leaseUpdates,
                                   "a run cannot claim the run lease"));
    try {
        db::RowSet rows(erp);
        rows.setForwardOnly(true);
        roster = app::readRoster(rows);
        // Set only once readRoster has returned. An empty roster is a warning, because a run can
        // still post what the back holds.
        rosterRead = true;
        if (roster.empty())
            out.add(Verdict::Warn, "ERP roster (MCH_ITEM)",
                    "no terminal: a run collects nothing, and posts what the back holds");
        else
            out.add(Verdict::Ok, "ERP roster (MCH_ITEM)", std::to_string(roster.size()) + " terminal(s)");
    } catch (const std::exception& e) {
        out.add(Verdict::Fail, "ERP roster (MCH_ITEM)", "cannot be read: " + diagnostic(e));
    }
}

// source comes from the caller and the password from login.ini. The password is read first, so
// when both are lacking only the line about login.ini appears.
void checkBack(CheckLines& out, const fs::path& folder, const std::string& source)
{
    std::string password;
    try {
        password = app::readBackPassword(folder);
    } catch (const app::UnreadableFile&) {
        out.add(Verdict::Fail, "back database", "not opened: login.ini cannot be read");
        return;
    }
    if (db::trimmed(source).empty()) {
        out.add(Verdict::Fail, "back database", "not opened: FormPosTran.ini names none (Source)");
        return;
    }
    db::Connection back("SQLCon_POS");
    // The assignment replaces all parameters, so it has to come before fillProfile adds the source
    // and password and before readOnly.
    back.params() = db::startupParams();
    db::fillProfile(back.params(), source, password);
    readOnly(back);
    const std::string database = shown(back.database());
    try {
        back.open();
    } catch (const std::exception& e) {
        out.add(Verdict::Fail, "back database", database + " cannot be opened: " + diagnostic(e));
        return;
    }
    out.add(Verdict::Ok, "back database", database + " opened");
    for (const TableNeed& need : backTables())
        out.lines.push_back(tableLine(back, "back", need));
}

} // namespace

// printCheck pads these names to six characters with an unsigned subtraction, so none may be
// longer than that.
const char* verdictName(CheckLine::Verdict verdict)
{
    switch (verdict) {
    case Verdict::Ok:
        return "OK";
    case Verdict::Warn:
        return "WARN";
    case Verdict::Fail:
        return "FAIL";
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new verdict lacks its case.
    return "";
}

// Warnings do not count, and a report without lines gives true.
bool CheckReport::runCanGo() const
{
    return std::none_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.verdict == Verdict::Fail; });
}

CheckReport checkStore(const fs::path& folder, collect::EchoClient* echo, const std::string& echoProblem)
{
    CheckReport report{fs::absolute(folder).string(), {}};
    CheckLines out;
    // Comes first, so the lines about the files stand above those of the databases that could not
    // be opened for want of them.
    checkConfiguration(out, folder);

    std::optional<app::Settings> settings;
    try {
        settings = app::readSettings(folder);
    } catch (const app::UnreadableFile&) {
        // Named above; the terminals are not opened without their login rules.
    }
    std::optional<std::string> source; // FormPosTran.ini's, which the back needs alone
    try {
        // A missing Source reads as "", which checkBack reports as naming no database. An
        // unreadable file leaves source without a value and gets another line below.
        source = app::IniFile::load(folder / "FormPosTran.ini").read("Con", "Source", "");
    } catch (const app::UnreadableFile&) {
    }

    std::vector<base::Terminal> roster;
    bool rosterRead = false;
    checkErp(out, folder, roster, rosterRead);
    if (source)
        checkBack(out, folder, *source);
    else
        out.add(Verdict::Fail, "back database", "not opened: FormPosTran.ini cannot be read");

    // Nothing is added here for a roster that is unread or empty, because checkErp has already
    // reported the cause.
    if (rosterRead && !roster.empty()) {
        if (!settings) {
            out.add(Verdict::Fail, "terminals",
                    "not opened: host2pos.ini cannot be read, so the login rules are unknown");
        } else {
            // One warning covers all terminals. They are still checked, and since it is a Warn,
            // the missing socket alone does not make the check fail.
            if (!echo)
                out.add(Verdict::Warn, "echo socket",
                        "terminals are not probed, their fronts are opened directly: " + echoProblem);
            for (const base::Terminal& terminal : roster)
                checkTerminal(out, terminal, *settings, echo);
        }
    }
    report.lines = std::move(out.lines);
    return report;
}

void printCheck(const CheckReport& report, std::ostream& out)
{
    constexpr std::size_t kWhatWidth = 36;
    // The subject column is as wide as the longest subject, up to kWhatWidth. With widths 12 and
    // 50 it becomes 36: the first is padded by 24 blanks, the second is printed in full and pushes
    // its reason to the right.
    std::size_t width = 0;
    // Values read from files and databases are printed with their control characters escaped:
    // none can start a line of its own.
    for (const CheckLine& line : report.lines)
        width = std::max(width, std::min(kWhatWidth, textWidth(printable(line.what))));
    out << "Check of the store, configuration " << printable(report.folder) << "\n\n";
    std::size_t failed = 0, warned = 0;
    for (const CheckLine& line : report.lines) {
        const std::string verdict = verdictName(line.verdict);
        const std::string what = printable(line.what);
        // Measured on the escaped text, as it is printed. The comparison with width below keeps
        // the unsigned subtraction from wrapping when a subject is wider than the column.
        const std::size_t w = textWidth(what);
        out << verdict << std::string(6 - verdict.size(), ' ') << what << std::string(w < width ? width - w : 0, ' ')
            << "  " << printableDiagnostic(line.why) << "\n";
        // Each comparison adds 0 or 1.
        failed += line.verdict == Verdict::Fail;
        warned += line.verdict == Verdict::Warn;
    }
    out << "\n";
    if (failed)
        out << "A run cannot go through: " << failed << " check(s) failed.\n";
    else
        out << "A run can go through" << (warned ? " (" + std::to_string(warned) + " warning(s))." : ".") << "\n";
}

// The values are passed to jsonString as they are, without the escaping printCheck applies for a
// terminal. The full subject is given, with no column width.
void printCheckJson(const CheckReport& report, std::ostream& out)
{
    out << "{\"configuration\":" << jsonString(report.folder)
        << ",\"runCanGo\":" << (report.runCanGo() ? "true" : "false") << ",\"checks\":[";
    bool first = true;
    for (const CheckLine& line : report.lines) {
        // The comma goes before each element but the first, so an empty list stays a valid [].
        out << (first ? "" : ",") << "{\"verdict\":" << jsonString(verdictName(line.verdict))
            << ",\"what\":" << jsonString(line.what) << ",\"why\":" << jsonString(line.why) << "}";
        first = false;
    }
    out << "]}\n";
}

int runCheck(const fs::path& folder, bool json, std::ostream& out)
{
    try {
        // Set before checkStore opens its first connection, so that the configured limits hold for
        // the check's own waits.
        db::setWaitLimits(app::readWaitLimits(folder));
    } catch (const app::UnreadableFile&) {
        // The check names the file; it waits by the defaults meanwhile.
    }
    std::optional<collect::IcmpEchoClient> echo;
    // The client is made only when there is no problem with the echo socket. Otherwise checkStore
    // gets a null pointer with the problem's text and opens the fronts unprobed.
    const std::optional<std::string> problem = collect::echoSocketProblem();
    if (!problem)
        echo.emplace();
    const CheckReport report = checkStore(folder, echo ? &*echo : nullptr, problem.value_or(""));
    (json ? printCheckJson : printCheck)(report, out);
    return report.runCanGo() ? 0 : 1;
}

} // namespace qv::survey
