#include "collect/Transfer.h"

#include "db/CodePage.h"
#include "db/Error.h"
#include "db/FieldReading.h"
#include "db/NumberText.h"
#include "db/SqlText.h"
#include "db/Text.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace qv::collect {

namespace {

using db::executeLines;
using db::fieldText;
using db::shown;
using db::sqlQuote;

// Marks the new rows of a front table '*' and opens the read of every '*' row: a row at a
// time, whatever their number.
void takeRows(StageContext& c, const std::vector<std::string>& markLines, const std::string& select)
{
    executeLines(c.dbs.SQL_LocQuery, markLines);
    db::openMarkedRows(c.dbs.CDS_LocM, select);
}

// Opens the back look-up; returns the number of back rows it found.
std::size_t lookUp(StageContext& c, const std::string& sql)
{
    db::RowSet& target = c.dbs.CDS_PosM;
    target.close();
    target.setCommandText(sql);
    target.open();
    return target.count();
}

void logFailure(StageContext& c, const std::string& line, const std::exception& e)
{
    c.failed = true;
    c.display.appendLog("Timer2...");
    c.display.appendLog(line);
    c.display.diagnose(db::toDisplayText(db::diagnosticText(e)));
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

// A key's values as read, and as the back compares them: trailing blanks do not count.
std::vector<std::string> readKey(const db::RowSet& rows, const std::vector<const char*>& columns)
{
    std::vector<std::string> key;
    for (const char* column : columns)
        key.push_back(fieldText(rows, column));
    return key;
}

// FNV-1a over a key's values, each ended by a byte no value of a key column ends with.
std::uint64_t keyHash(const std::vector<std::string>& id)
{
    std::uint64_t h = 14695981039346656037ULL;
    auto add = [&h](unsigned char byte) {
        h ^= byte;
        h *= 1099511628211ULL;
    };
    for (const std::string& v : id) {
        for (const char ch : v)
            add(static_cast<unsigned char>(ch));
        add(0xFF);
        add(static_cast<unsigned char>(v.size()));
    }
    return h;
}

// The hashes that more than one of the rows' keys has, sorted; the rows are read from the
// first again. A row whose key hash is not among them is the only row of its key.
std::vector<std::uint64_t> repeatedKeyHashes(db::RowSet& rows, const std::vector<const char*>& columns)
{
    std::vector<std::uint64_t> hashes;
    for (; !rows.eof(); rows.next())
        hashes.push_back(keyHash(identity(readKey(rows, columns))));
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::uint64_t> repeated;
    for (std::size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i] == hashes[i - 1] && (repeated.empty() || repeated.back() != hashes[i]))
            repeated.push_back(hashes[i]);
    rows.first();
    return repeated;
}

// How one key stands in a stage run.
struct KeyRun {
    bool deleted = false;      // its back rows are gone; its rows are being written anew
    bool deleteFailed = false; // every row of the key is held back in this run
    bool heldBack = false;     // a row of the key was not taken, so none of them is marked done
    std::size_t written = 0;   // back rows this run wrote for the key
};

} // namespace

double headerNumber(const std::string& text, bool trimmed)
{
    return db::decimalOr(trimmed ? db::trimmed(text) : std::string_view(text), 0);
}

namespace {

// One stage's copy of its marked front rows into its back table: mark, read, and per key
// delete its back copies once, then per row look the key up and append the row unless the
// back holds rows of the key that this run did not write. Everything else is the stage's
// own.
struct CopyStage {
    std::string front; // the front table, named in a failure before the first row
    std::string back;
    std::vector<std::string> markLines;
    std::string select;
    std::vector<const char*> keyColumns;
    // How many of the key's first columns name a row in a diagnostic: its sale key (date,
    // number and, for a line, its line number), never a slip's own numbers.
    std::size_t namingColumns = 0;
    // The delete statements of one key, in order, each as its lines.
    std::function<std::vector<std::vector<std::string>>(const std::vector<std::string>& key)> deletes;
    std::function<std::string(const std::vector<std::string>& key)> lookUp;
    std::function<void(const db::RowSet& from, db::RowSet& to)> fill;
    std::function<std::string(const std::vector<std::string>& key)> failedRow;
    std::string failureText;
    // The stage runs in both passes for one front table: keys an earlier run of it held back
    // for the terminal are passed over.
    bool passOverHeld = false;
};

// Reports a row that is not taken, for the next run: the stage's failure lines, and on
// standard error the table, the row's sale key and why.
void holdBack(StageContext& c, const CopyStage& stage, const std::vector<std::string>& key, const std::string& why)
{
    ++c.heldBack;
    c.display.appendLog("Timer2...");
    c.display.appendLog(stage.failedRow(key) + stage.failureText);
    std::string shownKey;
    for (std::size_t i = 0; i < stage.namingColumns; ++i)
        shownKey += (i ? ":" : "") + shown(key[i]);
    c.display.diagnose(stage.back + " " + shownKey + " held back: " + db::withoutQuotedValues(shown(why)));
}

// Copies the current row of `from`, or holds it back when the back database does not take
// it. Throws what fails the whole stage.
void copyRow(StageContext& c, const CopyStage& stage, const db::RowSet& from, const std::vector<std::string>& key,
             KeyRun& k)
{
    if (k.deleteFailed) {
        k.heldBack = true;
        holdBack(c, stage, key, "the delete of its key failed earlier in this stage");
        return;
    }
    db::RowSet& target = c.dbs.CDS_PosM;
    try {
        if (!k.deleted) {
            try {
                for (const auto& lines : stage.deletes(key))
                    executeLines(c.dbs.SQL_PosQuery, lines);
            } catch (const db::DbError& e) {
                k.deleteFailed = isRowsOwn(e);
                throw;
            }
            k.deleted = true;
        }
        // Rows of the key that this run did not write keep the row out (as they always have).
        if (lookUp(c, stage.lookUp(key)) > k.written)
            return;
        target.append();
        stage.fill(from, target);
        target.post();
        if (target.apply() != 0) {
            const std::string why = target.refusal();
            target.close(); // the refused row stays pending there
            k.heldBack = true;
            holdBack(c, stage, key, why);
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
        holdBack(c, stage, key, db::diagnosticText(e));
    }
}

// Copies every marked row of the stage. Rows are read one at a time, twice: the first read
// finds the keys that more than one row has, so that the state of a key (its back rows
// deleted once, the rows written, held back) is kept for those keys alone; a key of one row
// is done with its row. What a stage holds so grows with the repeated keys and the keys held
// back, not with the rows.
void copyMarkedRows(StageContext& c, const CopyStage& stage)
{
    HeldKeys& held = c.heldBackKeys[stage.front];
    held.columns = stage.keyColumns;
    std::map<std::vector<std::string>, KeyRun> repeatedKeys;
    std::vector<std::string> key;
    bool haveRow = false;
    db::RowSet& rows = c.dbs.CDS_LocM;
    try {
        takeRows(c, stage.markLines, stage.select);
        const std::vector<std::uint64_t> repeated = repeatedKeyHashes(rows, stage.keyColumns);
        for (; !rows.eof(); rows.next()) {
            haveRow = false;
            key = readKey(rows, stage.keyColumns);
            haveRow = true;
            std::vector<std::string> id = identity(key);
            if (stage.passOverHeld && held.keys.count(id))
                continue;
            if (!std::binary_search(repeated.begin(), repeated.end(), keyHash(id))) {
                KeyRun k;
                copyRow(c, stage, rows, key, k);
                if (k.heldBack)
                    held.keys.insert(std::move(id));
                continue;
            }
            copyRow(c, stage, rows, key, repeatedKeys[std::move(id)]);
        }
    } catch (const std::exception& e) {
        c.dbs.CDS_PosM.cancel();
        rows.close();
        // A stage that fails before its first row names its front table instead of a sale.
        const std::string where = haveRow ? stage.failedRow(key) : stage.front + ":";
        logFailure(c, where + stage.failureText, e);
        if (dynamic_cast<const db::LockConflict*>(&e))
            c.locked = true;
        // After a failure of the whole stage nothing of this terminal is marked done.
        return;
    }
    rows.close();
    for (auto& [id, k] : repeatedKeys)
        if (k.heldBack)
            held.keys.insert(id);
}

// The lines of a sale's delete from a table: " Where Sal_Date ='…'", " And   Sal_NO   ='…'".
std::vector<std::string> deleteSale(const std::string& table, const std::vector<std::string>& key)
{
    return {"Delete From " + table, " Where Sal_Date ='" + sqlQuote(key[0]) + "'",
            " And   Sal_NO   ='" + sqlQuote(key[1]) + "'"};
}

std::vector<std::string> markLines(const std::string& table)
{
    return {"update " + table, "Set TRN_CODE ='*'", "Where  TRN_CODE IS NULL", "or     TRN_CODE =''  "};
}

// Sets the '*' rows of the keys held back in a front table back to new (''), each found by
// its row key, while the read of the table's '*' rows keeps the front attached.
void setHeldRowsBack(StageContext& c, const std::string& front, const HeldKeys& held)
{
    std::string select = "SELECT RDB$DB_KEY";
    for (const char* column : held.columns)
        select += std::string(", ") + column;
    select += " FROM " + front + " WHERE TRN_CODE = '*'";
    const std::string setBack = "update " + front + " Set Trn_Code ='' Where RDB$DB_KEY = ? And Trn_Code ='*'";
    db::RowSet& rows = c.dbs.CDS_LocM;
    rows.close();
    rows.setReadOnly(true);
    rows.setForwardOnly(true);
    rows.setCommandText(select);
    try {
        for (rows.open(); !rows.eof(); rows.next())
            if (held.keys.count(identity(readKey(rows, held.columns))))
                c.dbs.SQLCon_Loc.executeWith(setBack, {rows.field(std::size_t{0}).value()});
    } catch (...) {
        rows.close();
        throw;
    }
    rows.close();
}

// The done marking of one front table: the rows of the keys held back set back to new, then
// every '*' row 'Y'.
void markAllDone(StageContext& c, const std::string& front, const std::string& updateLine)
{
    const auto held = c.heldBackKeys.find(front);
    if (held != c.heldBackKeys.end() && !held->second.keys.empty())
        setHeldRowsBack(c, front, held->second);
    executeLines(c.dbs.SQL_LocQuery, {updateLine, " Set Trn_Code ='Y'", "Where  Trn_Code ='*'"});
}

} // namespace

void headerStage(StageContext& c, Pass pass, const std::string& front, const std::string& back)
{
    CopyStage stage;
    stage.front = front;
    stage.back = back;
    stage.markLines = markLines(front);
    stage.select = "SELECT * FROM " + front + " WHERE  TRN_CODE = '*' ";
    stage.keyColumns.assign(std::begin(kHeaderKey), std::end(kHeaderKey));
    stage.namingColumns = stage.keyColumns.size();
    stage.deletes = [&](const std::vector<std::string>& key) {
        std::vector<std::vector<std::string>> out{deleteSale(back, key)};
        if (pass == Pass::Second) {
            // A voided sale leaves the ordinary sales, lines and all.
            out.push_back(deleteSale("POS_MAIN", key));
            out.push_back(deleteSale("POS_MAST", key));
        }
        return out;
    };
    stage.lookUp = [&](const std::vector<std::string>& key) {
        return "select * from " + back + " Where Sal_Date =" + "'" + sqlQuote(key[0]) + "'" + " And   Sal_NO   =" +
               "'" + sqlQuote(key[1]) + "'";
    };
    stage.fill = [](const db::RowSet& from, db::RowSet& to) {
        for (const HeaderColumn& col : kHeaderColumns) {
            const std::string text = fieldText(from, col.front);
            if (col.kind == ColumnKind::Text)
                to.setText(col.back, text);
            else
                to.setDouble(col.back, headerNumber(text, col.kind == ColumnKind::TrimmedNumber));
        }
    };
    stage.failedRow = [](const std::vector<std::string>& key) { return shown(key[0]) + shown(key[1]); };
    stage.failureText = "前台銷售主檔轉檔失敗..";
    copyMarkedRows(c, stage);
}

void detailStage(StageContext& c, const std::string& front, const std::string& back)
{
    CopyStage stage;
    stage.front = front;
    stage.back = back;
    stage.markLines = markLines(front);
    stage.select = "SELECT * FROM " + front + " WHERE  TRN_CODE = '*' ";
    stage.keyColumns.assign(std::begin(kDetailKey), std::end(kDetailKey));
    stage.namingColumns = stage.keyColumns.size();
    stage.deletes = [&](const std::vector<std::string>& key) {
        auto lines = deleteSale(back, key);
        lines.push_back(" And   ORD_NO   ='" + sqlQuote(key[2]) + "'");
        return std::vector<std::vector<std::string>>{lines};
    };
    stage.lookUp = [&](const std::vector<std::string>& key) {
        return "SELECT * From " + back + " Where Sal_Date =" + "'" + sqlQuote(key[0]) + "'" + " And   Sal_NO   =" +
               "'" + sqlQuote(key[1]) + "'" + " And   ORD_NO   =" + "'" + sqlQuote(key[2]) + "'";
    };
    stage.fill = [](const db::RowSet& from, db::RowSet& to) {
        for (const char* col : kDetailColumns)
            to.setText(col, fieldText(from, col));
    };
    stage.failedRow = [](const std::vector<std::string>& key) {
        return shown(key[0]) + ":" + shown(key[1]) + ":" + shown(key[2]);
    };
    stage.failureText = "前台銷售子檔轉檔失敗..";
    copyMarkedRows(c, stage);
}

void cardStage(StageContext& c)
{
    CopyStage stage;
    stage.front = kCardTable;
    stage.back = kCardTable;
    stage.markLines = {"UPDATE CREDIT_CARD ", "SET TRN_CODE ='*'", "WHERE  TRN_CODE IS NULL", "OR     TRN_CODE =''  "};
    stage.select = "SELECT * FROM CREDIT_CARD WHERE  TRN_CODE = '*' ";
    stage.keyColumns.assign(std::begin(kCardKey), std::end(kCardKey));
    // The slip's own numbers join the sale's key, so every slip of a sale paid with several
    // cards is kept; empty and null count as the same. A slip is named by its sale alone.
    stage.namingColumns = 2;
    auto slip = [](const std::vector<std::string>& key) {
        return " And   COALESCE(RECEIPT_NO, '') ='" + sqlQuote(key[2]) + "'" + " And   COALESCE(APPROVAL_NO, '') ='" +
               sqlQuote(key[3]) + "'";
    };
    stage.deletes = [&](const std::vector<std::string>& key) {
        auto lines = deleteSale("CREDIT_CARD ", key);
        lines.push_back(slip(key));
        return std::vector<std::vector<std::string>>{lines};
    };
    stage.lookUp = [&](const std::vector<std::string>& key) {
        return "select * from CREDIT_CARD  Where Sal_Date ='" + sqlQuote(key[0]) + "'" + " And   Sal_NO   =" + "'" +
               sqlQuote(key[1]) + "'" + slip(key);
    };
    stage.fill = [](const db::RowSet& from, db::RowSet& to) {
        for (const char* col : kCardColumns)
            to.setText(col, fieldText(from, col));
    };
    stage.failedRow = [](const std::vector<std::string>& key) { return shown(key[0]) + shown(key[1]); };
    stage.failureText = "前台銷售主檔轉檔失敗..";
    stage.passOverHeld = true;
    copyMarkedRows(c, stage);
}

void markDone(StageContext& c, const std::string& front)
{
    markAllDone(c, front, "update " + front);
}

void markCardsDone(StageContext& c)
{
    markAllDone(c, kCardTable, "update CREDIT_CARD ");
}

} // namespace qv::collect
