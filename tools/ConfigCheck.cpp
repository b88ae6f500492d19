/*
 * Holds each configuration file against a table of the sections and keys the agent reads, and
 * appends a line to the shared report wherever the text would not be taken as written. The table
 * carries the verdicts and wording, so one routine serves all five ini files. What that routine
 * parses from quorvane.ini goes on to a second check, of settings that depend on each other. The
 * machine number file has no sections or keys and is checked apart, last. Findings become report
 * lines rather than exceptions, so one bad file does not hide the next.
 */
#include "tools/ConfigCheck.h"

#include "app/IniFile.h"
#include "app/Lease.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/Text.h"
#include "db/WaitLimits.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace qv::survey {

namespace {

namespace fs = std::filesystem;
using Verdict = CheckLine::Verdict;

// Why a value of a key is not taken as written (what is used instead); empty when it is.
using Judge = std::function<std::string(const std::string& value)>;

// The key is matched without regard to case. A judge gets the value trimmed and never empty. Its
// answer goes into the report even for a secret key, so a judge must not quote the value it was
// given.
struct KeyRule {
    const char* key;
    bool secret; // never shown
    Judge judge; // null: any value
};

// Filled by position in fileRules, so a new member belongs at the end with a default, or every
// entry there has to change. The strings are bare pointers and must be literals or live as long as
// the rule.
struct FileRule {
    const char* name;
    const char* section; // the one section the agent reads
    std::vector<KeyRule> keys;
    Verdict whenMissing;
    const char* missing;    // what a missing file gives
    const char* unreadable; // what follows for the run when it cannot be read
    // The file is shared with the store's other programs, whose sections the agent leaves.
    bool sharedFile = false;
    // Looked at only when the file was there and readable. A missing file is covered by
    // whenMissing alone, which is why the files with required keys give it as Fail.
    std::vector<const char*> required; // keys whose empty value leaves the run without a database
};

// The limits are captured by copy because the judge outlives this call. The upper limit is put
// into words only below 1000000: with 1, 1000000000 and a fallback of 60, the value "0" gives "not
// a whole number of seconds from 1: 60 is used".
Judge wholeSeconds(int atLeast, int atMost, int fallback)
{
    return [=](const std::string& value) -> std::string {
        const auto seconds = db::standardInteger(value);
        if (seconds && *seconds >= atLeast && *seconds <= atMost)
            return {};
        return "not a whole number of seconds from " + std::to_string(atLeast) +
               (atMost < 1000000 ? " to " + std::to_string(atMost) : std::string()) + ": " + std::to_string(fallback) +
               " is used";
    };
}

// Takes a whole value, in any case, not a part of one. The list moves into the judge, which
// outlives the call, but its strings are still pointers and must be literals. For SQLDialect, "2"
// gives "not one of 1, 3: 3 is used".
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

// Lets the login rules themselves decide: if they hand the plugin list back exactly as written, it
// was accepted. Any is let through beforehand, whatever the rules turn it into.
std::string authJudge(const std::string& value)
{
    if (db::iequals(value, "Any") || app::loginRules(value, "").authPlugins == value)
        return {};
    return "not Any or a list of plugin names: the strictest, Srp alone, is used";
}

std::vector<FileRule> fileRules()
{
    // Default-constructed settings supply the fallbacks named by the judges, so those follow the
    // code. The text for a missing quorvane.ini spells out 60, 300 and 120 by hand and must be
    // changed along with them.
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

std::string shown(const std::string& bytes)
{
    return db::toDisplayText(bytes);
}

// The line's place: "host2pos.ini:4".
std::string at(const FileRule& rule, int line)
{
    return std::string(rule.name) + ":" + std::to_string(line);
}

// Checks one file; returns it when it could be read (a missing one reads as empty).
std::optional<app::IniFile> checkFile(CheckLines& out, const fs::path& folder, const FileRule& rule)
{
    // Three outcomes stay distinct: an exception means unreadable and returns nothing, no text
    // means missing and returns an empty IniFile, and text is parsed. The caller can thus go on
    // with the defaults of a missing file but not with an unreadable one.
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
    // The count before this file's findings; if it is unchanged at the end, the file earns its
    // single Ok line. A mere warning is enough to withhold that line.
    const std::size_t before = out.lines.size();
    // Upper case makes Source and SOURCE the same key, as the other comparisons here do.
    std::map<std::string, int> firstLine; // upper-case key of the section read: where it stands
    for (const app::IniFile::Line& line : ini.lines()) {
        const bool ownSection = db::iequals(line.section, rule.section);
        switch (line.kind) {
        case app::IniFile::Line::Kind::Section:
            // A foreign section is normal in a shared file, so it only warns. Elsewhere it is
            // likely a misspelt name whose keys would all go unread, hence Fail.
            if (!ownSection)
                out.add(rule.sharedFile ? Verdict::Warn : Verdict::Fail, at(rule, line.number),
                        "[" + shown(line.section) + "] is not read by the agent (it reads [" + rule.section +
                            "] only)");
            break;
        case app::IniFile::Line::Kind::Other:
            out.add(Verdict::Fail, at(rule, line.number),
                    "neither a section, a key nor a comment: the agent ignores it");
            break;
        case app::IniFile::Line::Kind::Key: {
            // Has to come before the test for a foreign section: an empty section name is not the
            // agent's either, and the key would be passed over in silence with no section line to
            // report it.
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
                out.add(Verdict::Fail, what,
                        (known->secret ? std::string("the value is ") : shown(value) + " is ") + why);
            break;
        }
        }
    }
    // The loop over lines sees only keys that are present, so an absent one is caught here; the
    // empty default makes absent and empty the same.
    for (const char* key : rule.required)
        if (db::trimmed(ini.read(rule.section, key, "")).empty())
            out.add(Verdict::Fail, std::string(rule.name) + " " + key,
                    "empty or missing: no database to open, so no run can go through");
    if (out.lines.size() == before)
        out.add(Verdict::Ok, rule.name, "read; every key known and taken as written");
    return ini;
}

// quorvane.ini: the two waiting limits together, and the metrics file's folder.
void checkAgentLimits(CheckLines& out, const app::IniFile& ini)
{
    const db::WaitLimits defaults;
    const int lock = app::agentSeconds(ini, "LOCK_TIMEOUT", defaults.lockSeconds);
    const int answer = app::agentSeconds(ini, "ANSWER_TIMEOUT", defaults.answerSeconds);
    // Equal limits fail too. Each value can be in range by itself and the pair still be refused:
    // LOCK_TIMEOUT=300 with no ANSWER_TIMEOUT meets the default 300.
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
        // A bare file name has no parent path and is not checked. The error_code overload keeps a
        // failed lookup from throwing; it counts as no folder.
        if (!parent.empty() && !fs::is_directory(parent, ec))
            out.add(Verdict::Warn, "quorvane.ini METRICS_FILE",
                    "its folder " + shown(parent.string()) + " is not there: each run says so and writes no metrics");
    }
}

void checkMachineNumber(CheckLines& out, const fs::path& folder)
{
    const char* what = "mch_no.txt";
    try {
        // exists follows links, so a link whose target is gone would pass for a missing file;
        // is_symlink sends it on to be read instead. Both calls can throw, and the handler below
        // turns that into a warning.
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

} // namespace

void checkConfiguration(CheckLines& out, const fs::path& folder)
{
    for (const FileRule& rule : fileRules()) {
        const std::optional<app::IniFile> ini = checkFile(out, folder, rule);
        // string_view compares the characters; == on the bare pointers would compare addresses. An
        // unreadable quorvane.ini skips the limits, having failed already.
        if (ini && std::string_view(rule.name) == "quorvane.ini")
            checkAgentLimits(out, *ini);
    }
    checkMachineNumber(out, folder);
}

} // namespace qv::survey
