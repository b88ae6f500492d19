#include "tools/Check.h"

#include "app/ConnectionRegistry.h"
#include "app/IniFile.h"
#include "app/Lease.h"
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
#include "tools/Pending.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace qv::survey {

namespace {

namespace fs = std::filesystem;
using Verdict = CheckLine::Verdict;

// ---- configuration files ----

// Why a value of a key is not taken as written (what is used instead); empty when it is.
using Judge = std::function<std::string(const std::string& value)>;

struct KeyRule {
    const char* key;
    bool secret; // never shown
    Judge judge; // null: any value
};

struct FileRule {
    const char* name;
    const char* section; // the one section the agent reads
    std::vector<KeyRule> keys;
    Verdict whenMissing;
    const char* missing;    // what a missing file gives
    const char* unreadable; // what follows for the run when it cannot be read
    // The file is shared with the store's other programs, whose sections the agent leaves.
    bool sharedFile = false;
    std::vector<const char*> required; // keys whose empty value leaves the run without a database
};

Judge wholeSeconds(int atLeast, int atMost, int fallback)
{
    return [=](const std::string& value) -> std::string {
        const auto seconds = db::standardInteger(value);
        if (seconds && *seconds >= atLeast && *seconds <= atMost)
            return {};
        return "not a whole number of seconds from " + std::to_string(atLeast) +
               (atMost < 1000000 ? " to " + std::to_string(atMost) : std::string()) + ": " +
               std::to_string(fallback) + " is used";
    };
}

Judge oneOf(std::vector<const char*> values, std::string instead)
{
    return [values = std::move(values), instead = std::move(instead)](const std::string& value) -> std::string {
        if (std::any_of(values.begin(), values.end(), [&](const char* v) { return db::iequals(value, v); }))
            return {};
        std::string known;
        for (const char* v : values)
            known += (known.empty() ? "" : ", ") + std::string(v);
        return "not one of " + known + ": " + instead;
    };
}

std::string authJudge(const std::string& value)
{
    if (db::iequals(value, "Any") || app::loginRules(value, "").authPlugins == value)
        return {};
    return "not Any or a list of plugin names: the strictest, Srp alone, is used";
}

std::vector<FileRule> fileRules()
{
    const db::WaitLimits waits;
    const app::LeaseSettings lease;
    return {
        {"host2pos.ini",
         "default",
         {{"POS_LOC", false, {}},
          {"LOC_PASSWORD", true, {}},
          {"LOC_AUTH", false, authJudge},
          {"LOC_WIRE_CRYPT", false, oneOf({"Enabled", "Required", "Disabled"}, "the strictest, Required, is used")}},
         Verdict::Warn,
         "missing: the terminals' front path is C:\\PROG\\DATA\\POS_LOC.GDB, with an empty password and any login",
         "the agent's start stops",
         false,
         {}},
        {"FormPosTran.ini",
         "Con",
         {{"Source", false, {}}, {"tempid", false, {}}},
         Verdict::Fail,
         "missing: no back database (Source), so no run can collect or post",
         "the agent's start stops",
         false,
         {"Source"}},
        {"login.ini",
         "login",
         {{"password", true, {}}},
         Verdict::Warn,
         "missing: the back database is opened with an empty password",
         "every run-state handshake fails (exit status 2)",
         false,
         {}},
        {"connections.ini",
         "Druvik",
         {{"DriverName", false, {}},
          {"Database", false, {}},
          {"RoleName", false, {}},
          {"User_Name", false, {}},
          {"Password", true, {}},
          {"SQLDialect", false, oneOf({"1", "3"}, "3 is used")},
          {"BlobSize", false, {}},
          {"CommitRetain", false, {}},
          {"WaitOnLocks", false, oneOf({"True", "False"}, "a statement waits (True)")},
          {"Interbase TransIsolation", false,
           oneOf({"ReadCommited", "RepeatableRead", "DirtyRead"}, "read committed is used")},
          {"Trim Char", false, {}},
          {"LocaleCode", false, {}},
          {"ServerCharSet", false, {}},
          {"ErrorResourceFile", false, {}},
          {"GetDriverFunc", false, {}},
          {"LibraryName", false, {}},
          {"VendorLib", false, {}},
          {"AuthClient", false, {}},
          {"WireCrypt", false, oneOf({"Enabled", "Required", "Disabled"}, "the client's default is used")}},
         Verdict::Fail,
         "missing: no ERP database, so no run can start",
         "every open of the ERP database fails",
         true,
         {"Database"}},
        {"quorvane.ini",
         "agent",
         {{"LOCK_TIMEOUT", false, wholeSeconds(1, 1000000000, waits.lockSeconds)},
          {"ANSWER_TIMEOUT", false, wholeSeconds(1, 1000000000, waits.answerSeconds)},
          {"LEASE_SECONDS", false,
           wholeSeconds(app::kLeaseSecondsMin, app::kLeaseSecondsMax, static_cast<int>(lease.staleAfter.count()))},
          {"METRICS_FILE", false, {}}},
         Verdict::Ok,
         "missing: the defaults (LOCK_TIMEOUT 60, ANSWER_TIMEOUT 300, LEASE_SECONDS 120, no metrics file)",
         "the agent's start stops",
         false,
         {}},
    };
}

class Lines {
public:
    void add(Verdict verdict, std::string what, std::string why)
    {
        lines.push_back({verdict, std::move(what), std::move(why)});
    }
    std::vector<CheckLine> lines;
};

std::string shown(const std::string& bytes) { return db::toDisplayText(bytes); }

std::string diagnostic(const std::exception& e) { return db::toDisplayText(db::diagnosticText(e)); }

// The line's place: "host2pos.ini:4".
std::string at(const FileRule& rule, int line) { return std::string(rule.name) + ":" + std::to_string(line); }

// Checks one file; returns it when it could be read (a missing one reads as empty).
std::optional<app::IniFile> checkFile(Lines& out, const fs::path& folder, const FileRule& rule)
{
    std::optional<std::string> text;
    try {
        text = app::readConfigText(folder / rule.name);
    } catch (const app::UnreadableFile& e) {
        out.add(Verdict::Fail, rule.name, shown(e.what()) + ": " + rule.unreadable);
        return std::nullopt;
    }
    if (!text) {
        out.add(rule.whenMissing, rule.name, rule.missing);
        return app::IniFile{};
    }
    const app::IniFile ini = app::IniFile::parse(*text);
    const std::size_t before = out.lines.size();
    std::map<std::string, int> firstLine; // upper-case key of the section read: where it stands
    for (const app::IniFile::Line& line : ini.lines()) {
        const bool ownSection = db::iequals(line.section, rule.section);
        switch (line.kind) {
        case app::IniFile::Line::Kind::Section:
            if (!ownSection)
                out.add(rule.sharedFile ? Verdict::Warn : Verdict::Fail, at(rule, line.number),
                        "[" + shown(line.section) + "] is not read by the agent (it reads [" + rule.section + "] only)");
            break;
        case app::IniFile::Line::Kind::Other:
            out.add(Verdict::Fail, at(rule, line.number), "neither a section, a key nor a comment: the agent ignores it");
            break;
        case app::IniFile::Line::Kind::Key: {
            if (line.section.empty()) {
                out.add(Verdict::Fail, at(rule, line.number) + " " + shown(line.key),
                        "stands before any section: the agent ignores it");
                break;
            }
            if (!ownSection)
                break; // the section's own line says so
            const auto known = std::find_if(rule.keys.begin(), rule.keys.end(),
                                            [&](const KeyRule& k) { return db::iequals(k.key, line.key); });
            const std::string what = at(rule, line.number) + " " + shown(line.key);
            if (known == rule.keys.end()) {
                out.add(Verdict::Fail, what, "unknown key: the agent ignores it");
                break;
            }
            const auto [first, isFirst] = firstLine.emplace(db::upperAscii(line.key), line.number);
            if (!isFirst) {
                out.add(Verdict::Fail, what,
                        "given again: line " + std::to_string(first->second) + " counts, this one is ignored");
                break;
            }
            const std::string value(db::trimmed(line.value));
            if (value.empty() || !known->judge)
                break; // empty: the default
            if (std::string why = known->judge(value); !why.empty())
                out.add(Verdict::Fail, what, (known->secret ? std::string("the value is ") : shown(value) + " is ") + why);
            break;
        }
        }
    }
    for (const char* key : rule.required)
        if (db::trimmed(ini.read(rule.section, key, "")).empty())
            out.add(Verdict::Fail, std::string(rule.name) + " " + key,
                    "empty or missing: no database to open, so no run can go through");
    if (out.lines.size() == before)
        out.add(Verdict::Ok, rule.name, "read; every key known and taken as written");
    return ini;
}

// quorvane.ini: the two waiting limits together, and the metrics file's folder.
void checkAgentLimits(Lines& out, const app::IniFile& ini)
{
    const db::WaitLimits defaults;
    const int lock = app::agentSeconds(ini, "LOCK_TIMEOUT", defaults.lockSeconds);
    const int answer = app::agentSeconds(ini, "ANSWER_TIMEOUT", defaults.answerSeconds);
    if (lock >= answer) {
        std::string where;
        for (const app::IniFile::Line& line : ini.lines())
            if (line.kind == app::IniFile::Line::Kind::Key && db::iequals(line.section, "agent") &&
                (db::iequals(line.key, "LOCK_TIMEOUT") || db::iequals(line.key, "ANSWER_TIMEOUT")))
                where += (where.empty() ? ":" : ",") + std::to_string(line.number);
        out.add(Verdict::Fail, "quorvane.ini" + where + " LOCK_TIMEOUT",
                "LOCK_TIMEOUT " + std::to_string(lock) + " must be below ANSWER_TIMEOUT " + std::to_string(answer) +
                    ": both defaults (" + std::to_string(defaults.lockSeconds) + ", " +
                    std::to_string(defaults.answerSeconds) + ") are used");
    }
    const std::string metrics(db::trimmed(ini.read("agent", "METRICS_FILE", "")));
    if (!metrics.empty()) {
        std::error_code ec;
        const fs::path parent = fs::path(metrics).parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec))
            out.add(Verdict::Warn, "quorvane.ini METRICS_FILE",
                    "its folder " + shown(parent.string()) + " is not there: each run says so and writes no metrics");
    }
}

void checkMachineNumber(Lines& out, const fs::path& folder)
{
    const char* what = "mch_no.txt";
    try {
        if (!fs::exists(folder / "mch_no.txt") && !fs::is_symlink(folder / "mch_no.txt")) {
            out.add(Verdict::Ok, what, "missing: single-terminal mode (quorvane a) shows no machine number");
            return;
        }
        const std::string number = app::readMachineNumber(folder);
        out.add(Verdict::Ok, what, "machine number " + shown(number) + " (single-terminal mode)");
    } catch (const std::exception& e) {
        out.add(Verdict::Warn, what, shown(e.what()) + ": single-terminal mode (quorvane a) cannot start");
    }
}

// ---- databases ----

// A table a run reads or writes, with the columns it needs.
struct TableNeed {
    std::string table;
    std::vector<std::string> columns;
    // What a missing table means: empty when that fails the run; otherwise why it does not.
    std::string whenMissing;
    Verdict missingVerdict = Verdict::Fail;
};

constexpr const char* kAgentCreates = "missing: the agent creates it when it first opens the database";

std::vector<std::string> headerColumns(bool front)
{
    std::vector<std::string> columns;
    for (const collect::HeaderColumn& c : collect::kHeaderColumns)
        columns.push_back(front ? c.front : c.back);
    columns.push_back(front ? "TRN_CODE" : post::kHeaderMarks.column);
    return columns;
}

std::vector<std::string> detailColumns(const char* mark)
{
    std::vector<std::string> columns(std::begin(collect::kDetailColumns), std::end(collect::kDetailColumns));
    if (mark)
        columns.push_back(mark);
    return columns;
}

std::vector<std::string> cardColumns(const char* mark)
{
    std::vector<std::string> columns(std::begin(base::kCardColumns), std::end(base::kCardColumns));
    columns.push_back(mark);
    return columns;
}

const std::vector<std::string> kLeaseColumns = {"LEASE_ID", "HOLDER",  "HOST_NAME", "PROCESS_ID",
                                                "MACHINE",  "STARTED", "HEARTBEAT", "LEASE_SECONDS"};

std::vector<TableNeed> erpTables()
{
    std::vector<TableNeed> tables = {
        {"MCH_ITEM", {"MCH_NO", "MCH_IP"}, {}},
        {"TRAN_STATE", {"STATE"}, "missing: the agent would create it empty, and a run needs its one row"},
        {std::string(db::kRunLeaseTable), kLeaseColumns, kAgentCreates, Verdict::Ok},
        {collect::kCardTable, {}, kAgentCreates, Verdict::Ok},
    };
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
    tables.push_back({collect::kCardTable, cardColumns("TRN_CODE"), {}});
    return tables;
}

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
        std::set<std::string> present;
        for (const auto& row :
             c.select("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = ?",
                      {db::Value::text(need.table)})
                 .rows)
            present.insert(db::upperAscii(row.at(0).toText()));
        std::string lacking;
        for (const std::string& column : need.columns)
            if (!present.count(db::upperAscii(column)))
                lacking += (lacking.empty() ? "" : ", ") + db::upperAscii(column);
        if (!lacking.empty())
            return {Verdict::Fail, what, "lacks the column(s) a run needs: " + lacking};
        c.select("SELECT FIRST 0 * FROM " + need.table);
    } catch (const std::exception& e) {
        return {Verdict::Fail, what, "cannot be read: " + diagnostic(e)};
    }
    return {Verdict::Ok, what, need.columns.empty() ? "there and readable" : "there and readable, with the columns a run needs"};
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
    const db::ResultData owner = erp.select("SELECT TRIM(MON$OWNER) FROM MON$DATABASE");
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
CheckLine rightsLine(db::Connection& erp, const Grantee& who, const std::string& table,
                     const std::vector<char>& needed, const std::vector<std::string>& updates, const char* use)
{
    const std::string what = "ERP rights on " + table;
    const std::string user = shown(who.user);
    try {
        if (!tableExists(erp, table))
            return {Verdict::Ok, what, "the table is missing: the agent creates it, and its creator holds every right on it"};
        if (!who.admin.empty())
            return {Verdict::Ok, what, user + " holds every right (" + who.admin + ")"};
        const db::ResultData owner =
            erp.select("SELECT TRIM(RDB$OWNER_NAME) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?", {db::Value::text(table)});
        if (!owner.rows.empty() && db::iequals(owner.rows.at(0).at(0).toText(), who.user))
            return {Verdict::Ok, what, user + " holds every right (the table's owner)"};
        std::map<char, std::set<std::string>> granted; // privilege: its columns, "" for the whole table
        for (const auto& row :
             erp.select("SELECT TRIM(RDB$PRIVILEGE), TRIM(RDB$FIELD_NAME) FROM RDB$USER_PRIVILEGES "
                        "WHERE RDB$RELATION_NAME = ? AND RDB$OBJECT_TYPE = 0 AND ((RDB$USER = ? AND RDB$USER_TYPE = 8) "
                        "OR (RDB$USER = ? AND RDB$USER_TYPE = 13) OR (RDB$USER = 'PUBLIC' AND RDB$USER_TYPE = 8))",
                        {db::Value::text(table), db::Value::text(who.user), db::Value::text(who.role)})
                 .rows) {
            const std::string privilege = row.at(0).toText();
            if (!privilege.empty())
                granted[privilege[0]].insert(row.at(1).isNull() ? "" : db::upperAscii(row.at(1).toText()));
        }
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
        for (const char p : needed) {
            const std::string name = p == 'S' ? "SELECT" : p == 'I' ? "INSERT" : p == 'U' ? "UPDATE" : "DELETE";
            names += (names.empty() ? "" : ", ") + name;
            if (!holds(p))
                missing += (missing.empty() ? "" : ", ") + name;
        }
        const std::string as = user + (who.role.empty() || db::iequals(who.role, "NONE") ? "" : " (role " + shown(who.role) + ")");
        if (!missing.empty())
            return {Verdict::Fail, what,
                    as + " may not " + missing + " it: " + use + " (GRANT " + names + " ON " + table + " TO " + user + ")"};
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
        const db::ResultData r = erp.select("SELECT STATE FROM TRAN_STATE");
        if (r.rows.empty())
            return {Verdict::Fail, what, "no row: a run finds no state and ends doing nothing (INSERT INTO TRAN_STATE (STATE) VALUES ('0'))"};
        if (r.rows.size() > 1)
            return {Verdict::Fail, what, std::to_string(r.rows.size()) + " rows: a run needs exactly one"};
        const std::string state(db::trimmed(r.rows.front().at(0).toText()));
        if (state == "0")
            return {Verdict::Ok, what, "one row, 0: free"};
        if (state == "2")
            return {Verdict::Ok, what, "one row, 2: a run holds it or ended without giving it back; the next run whose lease is free carries on"};
        if (state == "1")
            return {Verdict::Fail, what, "one row, 1: a manual run holds the store; a timed run ends at once (exit status 5)"};
        return {Verdict::Fail, what, "one row, " + shown(state) + ": not 0, 1 or 2, so a run ends doing nothing"};
    } catch (const std::exception& e) {
        return {Verdict::Fail, what, "cannot be read: " + diagnostic(e)};
    }
}

// A connection that can change nothing: every transaction read-only, no after-open hook.
void readOnly(db::Connection& c) { c.setParam("ReadOnly", "True"); }

std::string loginText(const db::LoginRules& rules)
{
    return "LOC_AUTH " + (rules.authPlugins.empty() ? std::string("Any") : rules.authPlugins) + ", LOC_WIRE_CRYPT " +
           (rules.wireCrypt.empty() ? std::string("Enabled") : rules.wireCrypt);
}

void checkTerminal(Lines& out, const base::Terminal& terminal, const app::Settings& settings, collect::EchoClient* echo)
{
    const std::string address(db::trimmed(terminal.host));
    const std::string what = "terminal " + terminal.display;
    if (echo) {
        try {
            if (!collect::probe(*echo, address)) {
                out.add(Verdict::Fail, what, "no answer to the probe's echo requests: a run leaves it off");
                return;
            }
        } catch (const collect::EchoError& e) {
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
                "its front " + database + " cannot be opened with the store's login rules (" + loginText(settings.locLogin) +
                    "): " + diagnostic(e));
        return;
    }
    out.add(Verdict::Ok, what, std::string(echo ? "answers; " : "") + "front " + database + " opened (" + loginText(settings.locLogin) + ")");
    std::vector<std::string> fine;
    for (const TableNeed& need : frontTables()) {
        CheckLine line = tableLine(front, what, need);
        if (line.verdict == Verdict::Ok)
            fine.push_back(need.table);
        else
            out.lines.push_back(std::move(line));
    }
    if (fine.size() == frontTables().size())
        out.add(Verdict::Ok, what + " tables", "LOC_MAIN, LOC_MAST, LOC_MAID, LOC_MASD and CREDIT_CARD hold the columns a run collects");
}

void checkErp(Lines& out, const fs::path& folder, std::vector<base::Terminal>& roster, bool& rosterRead)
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
    Grantee who;
    try {
        erp.open();
        who = granteeOf(erp);
    } catch (const std::exception& e) {
        out.add(Verdict::Fail, "ERP database", (database.empty() ? std::string("not named") : database) +
                                                   (erp.isOpen() ? " opened, but who the user is cannot be read: "
                                                                 : " cannot be opened: ") +
                                                   diagnostic(e));
        return;
    }
    out.add(Verdict::Ok, "ERP database",
            database + " opened as " + shown(who.user) +
                (who.role.empty() || db::iequals(who.role, "NONE") ? "" : " (role " + shown(who.role) + ")"));
    for (const TableNeed& need : erpTables())
        out.lines.push_back(tableLine(erp, "ERP", need));
    out.lines.push_back(runStateLine(erp));
    out.lines.push_back(rightsLine(erp, who, "TRAN_STATE", {'S', 'U'}, {"STATE"}, "a run cannot take the run state"));
    std::vector<std::string> leaseUpdates(kLeaseColumns.begin() + 1, kLeaseColumns.end());
    out.lines.push_back(rightsLine(erp, who, std::string(db::kRunLeaseTable), {'S', 'I', 'U'}, leaseUpdates,
                                   "a run cannot claim the run lease"));
    try {
        db::RowSet rows(erp);
        rows.setForwardOnly(true);
        roster = app::readRoster(rows);
        rosterRead = true;
        if (roster.empty())
            out.add(Verdict::Warn, "ERP roster (MCH_ITEM)", "no terminal: a run collects nothing, and posts what the back holds");
        else
            out.add(Verdict::Ok, "ERP roster (MCH_ITEM)", std::to_string(roster.size()) + " terminal(s)");
    } catch (const std::exception& e) {
        out.add(Verdict::Fail, "ERP roster (MCH_ITEM)", "cannot be read: " + diagnostic(e));
    }
}

void checkBack(Lines& out, const fs::path& folder, const app::Settings& settings)
{
    std::string password;
    try {
        password = app::readBackPassword(folder);
    } catch (const app::UnreadableFile&) {
        out.add(Verdict::Fail, "back database", "not opened: login.ini cannot be read");
        return;
    }
    if (db::trimmed(settings.source).empty()) {
        out.add(Verdict::Fail, "back database", "not opened: FormPosTran.ini names none (Source)");
        return;
    }
    db::Connection back("SQLCon_POS");
    back.params() = db::startupParams();
    db::fillProfile(back.params(), settings.source, password);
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
    return "";
}

bool CheckReport::runCanGo() const
{
    return std::none_of(lines.begin(), lines.end(), [](const CheckLine& l) { return l.verdict == Verdict::Fail; });
}

CheckReport checkStore(const fs::path& folder, collect::EchoClient* echo, const std::string& echoProblem)
{
    CheckReport report{fs::absolute(folder).string(), {}};
    Lines out;
    std::map<std::string, bool> readable;
    for (const FileRule& rule : fileRules()) {
        const std::optional<app::IniFile> ini = checkFile(out, folder, rule);
        readable[rule.name] = ini.has_value();
        if (ini && std::string_view(rule.name) == "quorvane.ini")
            checkAgentLimits(out, *ini);
    }
    checkMachineNumber(out, folder);

    std::optional<app::Settings> settings;
    try {
        settings = app::readSettings(folder);
    } catch (const app::UnreadableFile&) {
        // Named above; what depends on it is not checked.
    }

    std::vector<base::Terminal> roster;
    bool rosterRead = false;
    checkErp(out, folder, roster, rosterRead);
    if (settings)
        checkBack(out, folder, *settings);
    else if (!readable["FormPosTran.ini"])
        out.add(Verdict::Fail, "back database", "not opened: FormPosTran.ini cannot be read");

    if (rosterRead && !roster.empty()) {
        if (!settings) {
            out.add(Verdict::Fail, "terminals", "not opened: host2pos.ini cannot be read, so the login rules are unknown");
        } else {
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
    std::size_t width = 0;
    for (const CheckLine& line : report.lines)
        width = std::max(width, std::min(kWhatWidth, textWidth(line.what)));
    out << "Check of the store, configuration " << report.folder << "\n\n";
    std::size_t failed = 0, warned = 0;
    for (const CheckLine& line : report.lines) {
        const std::string verdict = verdictName(line.verdict);
        const std::size_t w = textWidth(line.what);
        out << verdict << std::string(6 - verdict.size(), ' ') << line.what
            << std::string(w < width ? width - w : 0, ' ') << "  " << line.why << "\n";
        failed += line.verdict == Verdict::Fail;
        warned += line.verdict == Verdict::Warn;
    }
    out << "\n";
    if (failed)
        out << "A run cannot go through: " << failed << " check(s) failed.\n";
    else
        out << "A run can go through" << (warned ? " (" + std::to_string(warned) + " warning(s))." : ".") << "\n";
}

void printCheckJson(const CheckReport& report, std::ostream& out)
{
    out << "{\"configuration\":" << jsonString(report.folder) << ",\"runCanGo\":" << (report.runCanGo() ? "true" : "false")
        << ",\"checks\":[";
    bool first = true;
    for (const CheckLine& line : report.lines) {
        out << (first ? "" : ",") << "{\"verdict\":" << jsonString(verdictName(line.verdict))
            << ",\"what\":" << jsonString(line.what) << ",\"why\":" << jsonString(line.why) << "}";
        first = false;
    }
    out << "]}\n";
}

int runCheck(const fs::path& folder, bool json, std::ostream& out)
{
    try {
        db::setWaitLimits(app::readWaitLimits(folder));
    } catch (const app::UnreadableFile&) {
        // The check names the file; it waits by the defaults meanwhile.
    }
    std::optional<collect::IcmpEchoClient> echo;
    const std::optional<std::string> problem = collect::echoSocketProblem();
    if (!problem)
        echo.emplace();
    const CheckReport report = checkStore(folder, echo ? &*echo : nullptr, problem.value_or(""));
    (json ? printCheckJson : printCheck)(report, out);
    return report.runCanGo() ? 0 : 1;
}

} // namespace qv::survey
