#include "collect/Transfer.h"

#include "collect/KeysMet.h"
#include "db/Databases.h"
#include "db/Error.h"
#include "db/FieldReading.h"
#include "db/NumberText.h"
#include "db/SqlText.h"
#include "db/Text.h"

#include <array>
#include <exception>
#include <span>
#include <utility>
#include <vector>

namespace qv::collect {

CollectionStatements::CollectionStatements(db::Databases& dbs)
    : copy{.frontMarks = dbs.SQL_LocQuery,
           .frontRows = dbs.CDS_LocM,
           .backDeletes = dbs.SQL_PosQuery,
           .backRows = dbs.CDS_PosM},
      doneMarking{.front = dbs.SQLCon_Loc, .marks = dbs.SQL_LocQuery, .rows = dbs.CDS_LocM}
{
}

std::uint64_t keyHash(const std::vector<std::string>& key)
{
    // FNV-1a over the values, each ended by a byte no value of a key column ends with and
    // its length.
    std::uint64_t h = 14695981039346656037ULL;
    auto add = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ULL;
    };
    for (const std::string& v : key) {
        for (const char ch : v)
            add(static_cast<unsigned char>(ch));
        add(0xFF);
        add(static_cast<unsigned char>(v.size()));
    }
    return h;
}

double headerNumber(const std::string& text, bool trimmed)
{
    return db::decimalOr(trimmed ? db::trimmed(text) : std::string_view(text), 0);
}

namespace {

using db::executeLines;
using db::fieldText;
using db::shown;
using db::sqlQuote;

// How one copy stage differs from the others. Every stage marks its front table's new rows
// '*', reads the '*' rows, and per key deletes the back rows once and then per row looks
// the key up and appends the row; the statements' words, the key and the columns are the
// stage's own.
struct CopyRule {
    // The mark statement's lines; the first is followed by the front table.
    std::array<const char*, 4> markLines;
    // What follows a table's name in the mark, delete and look-up statements.
    const char* tableEnd;
    // The look-up's words before the back table.
    const char* lookUpHead;
    // The columns that key a row, as read; the first two are the sale's date and number.
    std::span<const char* const> key;
    // How the key's further parts are compared, in the delete's last line and the look-up:
    // " And   " + the comparison + "='value'".
    std::vector<const char*> furtherParts;
    // How many of the key's first parts name a row in its failure line, joined by what.
    std::size_t namingParts;
    const char* namingJoin;
    const char* failureText;
    // The columns copied: typed header columns, or columns copied as text.
    std::span<const HeaderColumn> typedColumns;
    std::span<const char* const> textColumns;
    // Back tables a sale of the second pass (a voided sale) is also deleted from.
    std::vector<const char*> voidedAlsoFrom;
    // The stage runs in both passes for one front table: keys an earlier run of it held back
    // for the terminal are passed over.
    bool passOverHeld;
};

const std::array<const char*, 4> kSalesMarkLines = {"update ", "Set TRN_CODE ='*'", "Where  TRN_CODE IS NULL",
                                                    "or     TRN_CODE =''  "};

const CopyRule& headerRule()
{
    static const CopyRule rule{.markLines = kSalesMarkLines,
                               .tableEnd = "",
                               .lookUpHead = "select * from ",
                               .key = kHeaderKey,
                               .furtherParts = {},
                               .namingParts = 2,
                               .namingJoin = "",
                               .failureText = "前台銷售主檔轉檔失敗..",
                               .typedColumns = kHeaderColumns,
                               .textColumns = {},
                               // A voided sale leaves the ordinary sales, lines and all.
                               .voidedAlsoFrom = {"POS_MAIN", "POS_MAST"},
                               .passOverHeld = false};
    return rule;
}

const CopyRule& detailRule()
{
    static const CopyRule rule{.markLines = kSalesMarkLines,
                               .tableEnd = "",
                               .lookUpHead = "SELECT * From ",
                               .key = kDetailKey,
                               .furtherParts = {"ORD_NO   "},
                               .namingParts = 3,
                               .namingJoin = ":",
                               .failureText = "前台銷售子檔轉檔失敗..",
                               .typedColumns = {},
                               .textColumns = kDetailColumns,
                               .voidedAlsoFrom = {},
                               .passOverHeld = false};
    return rule;
}

// The slip's own numbers join the sale's key, so every slip of a sale paid with several
// cards is kept; empty and null count as the same. A slip is named by its sale alone.
const CopyRule& cardRule()
{
    static const CopyRule rule{.markLines = {"UPDATE ", "SET TRN_CODE ='*'", "WHERE  TRN_CODE IS NULL",
                                             "OR     TRN_CODE =''  "},
                               .tableEnd = " ",
                               .lookUpHead = "select * from ",
                               .key = kCardKey,
                               .furtherParts = {"COALESCE(RECEIPT_NO, '') ", "COALESCE(APPROVAL_NO, '') "},
                               .namingParts = 2,
                               .namingJoin = "",
                               .failureText = "前台銷售主檔轉檔失敗..",
                               .typedColumns = {},
                               .textColumns = kCardColumns,
                               .voidedAlsoFrom = {},
                               .passOverHeld = true};
    return rule;
}

// One run of a copy stage: its rule, its tables and its pass.
struct StageRun {
    const CopyRule& rule;
    std::string front;
    std::string back;
    Pass pass;
};

void logFailure(StageContext& c, const std::string& line, const std::exception& e)
{
    c.failed = true;
    c.display.appendLog("Timer2...");
    c.display.appendLog(line);
    c.display.diagnose(shown(db::diagnosticText(e)));
}

// A failure that belongs to one row: the back database reported an error on a statement of
// that row. A lost connection, an attachment that fails (no statement), a lock conflict
// (every further row of the table would wait the lock time-out in turn) and every failure
// that is not the database's (a column missing) belong to the whole terminal.
bool isRowsOwn(const db::DbError& e)
{
    return !dynamic_cast<const db::ConnectionLost*>(&e) && !dynamic_cast<const db::LockConflict*>(&e) &&
           !e.sql().empty();
}

// A key's values as the back database compares them: trailing blanks do not count.
std::vector<std::string> identity(std::vector<std::string> key)
{
    for (std::string& v : key)
        v.erase(v.find_last_not_of(' ') + 1);
    return key;
}

// A key's values as read.
std::vector<std::string> readKey(const db::RowSet& rows, std::span<const char* const> columns)
{
    std::vector<std::string> key;
    key.reserve(columns.size());
    for (const char* column : columns)
        key.push_back(fieldText(rows, column));
    return key;
}

// The key's further parts compared: " And   ORD_NO   ='…'".
std::string furtherConditions(const CopyRule& rule, const std::vector<std::string>& key)
{
    std::string out;
    for (std::size_t i = 0; i < rule.furtherParts.size(); ++i)
        out += std::string(" And   ") + rule.furtherParts[i] + "='" + sqlQuote(key[2 + i]) + "'";
    return out;
}

// The lines of a key's delete from a table: the sale's " Where Sal_Date ='…'" and
// " And   Sal_NO   ='…'", and the key's further parts on a line of their own.
std::vector<std::string> deleteLines(const CopyRule& rule, const std::string& table,
                                     const std::vector<std::string>& key)
{
    std::vector<std::string> lines{"Delete From " + table + rule.tableEnd,
                                   " Where Sal_Date ='" + sqlQuote(key[0]) + "'",
                                   " And   Sal_NO   ='" + sqlQuote(key[1]) + "'"};
    if (!rule.furtherParts.empty())
        lines.push_back(furtherConditions(rule, key));
    return lines;
}

std::string lookUpText(const StageRun& run, const std::vector<std::string>& key)
{
    return run.rule.lookUpHead + run.back + run.rule.tableEnd + " Where Sal_Date =" + "'" + sqlQuote(key[0]) + "'" +
           " And   Sal_NO   =" + "'" + sqlQuote(key[1]) + "'" + furtherConditions(run.rule, key);
}

void fill(const CopyRule& rule, const db::RowSet& from, db::RowSet& to)
{
    for (const HeaderColumn& col : rule.typedColumns) {
        const std::string text = fieldText(from, col.front);
        if (col.kind == ColumnKind::Text)
            to.setText(col.back, text);
        else
            to.setDouble(col.back, headerNumber(text, col.kind == ColumnKind::TrimmedNumber));
    }
    for (const char* col : rule.textColumns)
        to.setText(col, fieldText(from, col));
}

// The row's part of its failure line: its sale key as the stage names it.
std::string failedRow(const CopyRule& rule, const std::vector<std::string>& key)
{
    std::string out;
    for (std::size_t i = 0; i < rule.namingParts; ++i)
        out += (i ? rule.namingJoin : "") + shown(key[i]);
    return out;
}

// How one key stands in a stage run.
struct KeyRun {
    bool deleted = false;      // its back rows are gone; its rows are being written anew
    bool deleteFailed = false; // every row of the key is held back in this run
    bool heldBack = false;     // a row of the key was not taken, so none of them is marked done
    std::size_t written = 0;   // back rows this run wrote for the key
};

// A key's state after its first row, as the stage keeps it beside the key's hash.
enum : std::uint8_t {
    kDeleted = 1,
    kDeleteFailed = 2,
    kHeldBack = 4,
    kWritten = 8,
    kReadAgain = 16, // the second read has passed the hash's first row
};

std::uint8_t packed(const KeyRun& k)
{
    return static_cast<std::uint8_t>((k.deleted ? kDeleted : 0) | (k.deleteFailed ? kDeleteFailed : 0) |
                                     (k.heldBack ? kHeldBack : 0) | (k.written ? kWritten : 0));
}

KeyRun unpacked(std::uint8_t state)
{
    return {.deleted = (state & kDeleted) != 0,
            .deleteFailed = (state & kDeleteFailed) != 0,
            .heldBack = (state & kHeldBack) != 0,
            .written = (state & kWritten) ? 1U : 0U};
}

// Reports a row that is not taken, for the next run: the stage's failure lines, and on
// standard error the table, the row's sale key and why.
void holdBack(StageContext& c, const StageRun& run, const std::vector<std::string>& key, const std::string& why)
{
    ++c.heldBack;
    c.display.appendLog("Timer2...");
    c.display.appendLog(failedRow(run.rule, key) + run.rule.failureText);
    std::string shownKey;
    for (std::size_t i = 0; i < run.rule.namingParts; ++i)
        shownKey += (i ? ":" : "") + shown(key[i]);
    c.display.diagnose(run.back + " " + shownKey + " held back: " + db::withoutQuotedValues(shown(why)));
}

// Copies the current row of `from`, or holds it back when the back database does not take
// it. Throws what fails the whole stage.
void copyRow(StageContext& c, const CopyStatements& s, const StageRun& run, const db::RowSet& from,
             const std::vector<std::string>& key, KeyRun& k)
{
    if (k.deleteFailed) {
        k.heldBack = true;
        holdBack(c, run, key, "the delete of its key failed earlier in this stage");
        return;
    }
    db::RowSet& target = s.backRows;
    try {
        if (!k.deleted) {
            try {
                executeLines(s.backDeletes, deleteLines(run.rule, run.back, key));
                if (run.pass == Pass::Second)
                    for (const char* table : run.rule.voidedAlsoFrom)
                        executeLines(s.backDeletes, deleteLines(run.rule, table, key));
            } catch (const db::DbError& e) {
                k.deleteFailed = isRowsOwn(e);
                throw;
            }
            k.deleted = true;
        }
        // Rows of the key that this run did not write keep the row out (as they always have).
        target.close();
        target.setCommandText(lookUpText(run, key));
        target.open();
        if (target.count() > k.written)
            return;
        target.append();
        fill(run.rule, from, target);
        target.post();
        if (target.apply() != 0) {
            const std::string why = target.refusal();
            target.close(); // the refused row stays pending there
            k.heldBack = true;
            holdBack(c, run, key, why);
            return;
        }
        ++k.written;
        ++c.copied;
    } catch (const db::DbError& e) {
        if (!isRowsOwn(e))
            throw;
        target.cancel();
        target.close();
        k.heldBack = true;
        holdBack(c, run, key, db::diagnosticText(e));
    }
}

// Copies every marked row of the stage, reading them once: the first row of each key hash
// is copied as it comes and its key's state kept beside the hash; a row whose hash was met
// before is left for a second read, made only when there are such rows. That read knows the
// keys of the rows left (kept in full; they grow with the keys of several rows and the hash
// collisions) and meets the rows in the same order: a left row goes on from the state of its
// key's first row when that row had its key, and starts its key afresh (its back rows
// deleted first) when the first row of its hash had another key.
void copyMarkedRows(StageContext& c, const CopyStatements& s, const StageRun& run)
{
    HeldKeys& held = c.heldBackKeys[run.front];
    held.columns.assign(run.rule.key.begin(), run.rule.key.end());
    // Keys held back by this run join `held` at its end, so both reads pass over the same.
    std::set<std::vector<std::string>> heldNow;
    KeysMet met;
    std::set<std::vector<std::string>> left;
    std::map<std::vector<std::string>, KeyRun> severalRows;
    std::vector<std::string> key;
    bool haveRow = false;
    db::RowSet& rows = s.frontRows;
    // The current row's key as the back compares it; empty when the stage passes the row over.
    const auto take = [&]() {
        haveRow = false;
        key = readKey(rows, run.rule.key);
        haveRow = true;
        std::vector<std::string> id = identity(key);
        if (run.rule.passOverHeld && held.keys.count(id))
            id.clear();
        return id;
    };
    try {
        executeLines(s.frontMarks, {run.rule.markLines[0] + run.front + run.rule.tableEnd, run.rule.markLines[1],
                                    run.rule.markLines[2], run.rule.markLines[3]});
        db::openMarkedRows(rows, "SELECT * FROM " + run.front + " WHERE  TRN_CODE = '*' ");
        for (; !rows.eof(); rows.next()) {
            std::vector<std::string> id = take();
            if (id.empty())
                continue;
            KeysMet::Entry entry = met.meet(c.hashKey(id));
            if (entry.metBefore()) {
                left.insert(std::move(id));
                continue;
            }
            KeyRun k;
            copyRow(c, s, run, rows, key, k);
            entry.setState(packed(k));
            if (k.heldBack)
                heldNow.insert(std::move(id));
        }
        if (!left.empty()) {
            for (rows.first(); !rows.eof(); rows.next()) {
                std::vector<std::string> id = take();
                if (id.empty())
                    continue;
                KeysMet::Entry entry = met.meet(c.hashKey(id));
                if (!(entry.state() & kReadAgain)) {
                    // The first row of its hash, copied by the first read.
                    entry.setState(entry.state() | kReadAgain);
                    if (left.count(id))
                        severalRows.emplace(std::move(id), unpacked(entry.state()));
                    continue;
                }
                copyRow(c, s, run, rows, key, severalRows[id]);
            }
        }
    } catch (const std::exception& e) {
        s.backRows.cancel();
        rows.close();
        // A stage that fails before its first row names its front table instead of a sale.
        const std::string where = haveRow ? failedRow(run.rule, key) : run.front + ":";
        logFailure(c, where + run.rule.failureText, e);
        if (dynamic_cast<const db::LockConflict*>(&e))
            c.locked = true;
        // After a failure of the whole stage nothing of this terminal is marked done.
        held.keys.merge(heldNow);
        return;
    }
    rows.close();
    held.keys.merge(heldNow);
    for (auto& [id, k] : severalRows)
        if (k.heldBack)
            held.keys.insert(id);
}

// Sets the '*' rows of the keys held back in a front table back to new (''), each found by
// its row key, while the read of the table's '*' rows keeps the front attached.
void setHeldRowsBack(const DoneMarkingStatements& s, const std::string& front, const HeldKeys& held)
{
    std::string select = "SELECT RDB$DB_KEY";
    for (const char* column : held.columns)
        select += std::string(", ") + column;
    select += " FROM " + front + " WHERE TRN_CODE = '*'";
    const std::string setBack = "update " + front + " Set Trn_Code ='' Where RDB$DB_KEY = ? And Trn_Code ='*'";
    db::RowSet& rows = s.rows;
    try {
        for (db::openMarkedRows(rows, select); !rows.eof(); rows.next())
            if (held.keys.count(identity(readKey(rows, held.columns))))
                s.front.executeWith(setBack, {rows.field(std::size_t{0}).value()});
    } catch (...) {
        rows.close();
        throw;
    }
    rows.close();
}

// The done marking of one front table: the rows of the keys held back set back to new, then
// every '*' row 'Y'.
void markAllDone(StageContext& c, const DoneMarkingStatements& s, const std::string& front,
                 const std::string& updateLine)
{
    const auto held = c.heldBackKeys.find(front);
    if (held != c.heldBackKeys.end() && !held->second.keys.empty())
        setHeldRowsBack(s, front, held->second);
    executeLines(s.marks, {updateLine, " Set Trn_Code ='Y'", "Where  Trn_Code ='*'"});
}

} // namespace

void headerStage(StageContext& c, const CopyStatements& s, Pass pass, const std::string& front,
                 const std::string& back)
{
    copyMarkedRows(c, s, {headerRule(), front, back, pass});
}

void detailStage(StageContext& c, const CopyStatements& s, const std::string& front, const std::string& back)
{
    copyMarkedRows(c, s, {detailRule(), front, back, Pass::First});
}

void cardStage(StageContext& c, const CopyStatements& s)
{
    copyMarkedRows(c, s, {cardRule(), kCardTable, kCardTable, Pass::First});
}

void copySales(StageContext& c, const CopyStatements& s)
{
    for (const PassTables& p : kPasses) {
        headerStage(c, s, p.pass, p.frontHeader, p.backHeader);
        detailStage(c, s, p.frontDetail, p.backDetail);
    }
}

void markDone(StageContext& c, const DoneMarkingStatements& s, const std::string& front)
{
    markAllDone(c, s, front, "update " + front);
}

void markCardsDone(StageContext& c, const DoneMarkingStatements& s)
{
    markAllDone(c, s, kCardTable, "update CREDIT_CARD ");
}

} // namespace qv::collect
