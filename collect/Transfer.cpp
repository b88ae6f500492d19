#include "collect/Transfer.h"

#include "db/CodePage.h"
#include "db/Error.h"
#include "db/NumberText.h"
#include "db/SqlText.h"
#include "db/Text.h"

#include <exception>
#include <functional>
#include <iterator>
#include <vector>

namespace qv::collect {

namespace {

using db::sqlQuote;

class RowRefused : public db::Error {
public:
    explicit RowRefused(const std::string& table) : db::Error("the back database refused the row for " + table) {}
};

void executeLines(db::Query& q, const std::vector<std::string>& lines)
{
    q.close();
    q.clear();
    for (const auto& l : lines)
        q.add(l);
    q.execute();
}

// Marks the new rows of a front table '*' and reads every '*' row.
void takeRows(StageContext& c, const std::vector<std::string>& markLines, const std::string& select)
{
    executeLines(c.dbs.SQL_LocQuery, markLines);
    db::RowSet& rows = c.dbs.CDS_LocM;
    rows.close();
    rows.setReadOnly(true);
    rows.setCommandText(select);
    rows.open();
}

// Opens the back look-up; true when it found no row, so the copy is to be appended.
bool lookUpFindsNothing(StageContext& c, const std::string& sql)
{
    db::RowSet& target = c.dbs.CDS_PosM;
    target.close();
    target.setCommandText(sql);
    target.open();
    return target.count() == 0;
}

void sendAppended(StageContext& c, const std::string& table)
{
    db::RowSet& target = c.dbs.CDS_PosM;
    target.post();
    if (target.apply() != 0)
        throw RowRefused(table);
}

void logFailure(StageContext& c, const std::string& line, const std::exception& e)
{
    c.failed = true;
    c.display.appendLog("Timer2...");
    c.display.appendLog(line);
    c.display.diagnose(db::toDisplayText(e.what()));
}

std::string field(const db::RowSet& rows, const char* name) { return rows.field(name).asText(); }

} // namespace

double headerNumber(const std::string& text, bool trimmed)
{
    return db::decimalOr(trimmed ? db::trimmed(text) : std::string_view(text), 0);
}

namespace {

// One stage's copy of its marked front rows into its back table: mark, read, and per row
// delete the back copies of its key, look the key up and append the row when none is
// found. Everything else is the stage's own.
struct CopyStage {
    std::string front; // the front table, named in a failure before the first row
    std::string back;
    std::vector<std::string> markLines;
    std::string select;
    std::vector<const char*> keyColumns;
    // The delete statements of one key, in order, each as its lines.
    std::function<std::vector<std::vector<std::string>>(const std::vector<std::string>& key)> deletes;
    std::function<std::string(const std::vector<std::string>& key)> lookUp;
    std::function<void(const db::RowSet& from, db::RowSet& to)> fill;
    std::function<std::string(const std::vector<std::string>& key)> failedRow;
    std::string failureText;
};

void copyMarkedRows(StageContext& c, const CopyStage& stage)
{
    std::vector<std::string> key;
    bool haveRow = false;
    try {
        takeRows(c, stage.markLines, stage.select);
        for (db::RowSet& rows = c.dbs.CDS_LocM; !rows.eof(); rows.next()) {
            haveRow = false;
            key.clear();
            for (const char* column : stage.keyColumns)
                key.push_back(field(rows, column));
            haveRow = true;
            for (const auto& lines : stage.deletes(key))
                executeLines(c.dbs.SQL_PosQuery, lines);
            if (!lookUpFindsNothing(c, stage.lookUp(key)))
                continue;
            db::RowSet& target = c.dbs.CDS_PosM;
            target.append();
            stage.fill(rows, target);
            sendAppended(c, stage.back);
            ++c.copied;
        }
    } catch (const std::exception& e) {
        c.dbs.CDS_PosM.cancel();
        // A stage that fails before its first row names its front table instead of a sale.
        const std::string where = haveRow ? stage.failedRow(key) : stage.front + ":";
        logFailure(c, where + stage.failureText, e);
    }
}

// The lines of a sale's delete from a table: " Where Sal_Date ='…'", " And   Sal_NO   ='…'".
std::vector<std::string> deleteSale(const std::string& table, const std::vector<std::string>& key)
{
    return {"Delete From " + table, " Where Sal_Date ='" + sqlQuote(key[0]) + "'",
            " And   Sal_NO   ='" + sqlQuote(key[1]) + "'"};
}

std::string shown(const std::string& value) { return db::toDisplayText(value); }

std::vector<std::string> markLines(const std::string& table)
{
    return {"update " + table, "Set TRN_CODE ='*'", "Where  TRN_CODE IS NULL", "or     TRN_CODE =''  "};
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
            const std::string text = field(from, col.front);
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
            to.setText(col, field(from, col));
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
    stage.front = "CREDIT_CARD";
    stage.back = "CREDIT_CARD";
    stage.markLines = {"UPDATE CREDIT_CARD ", "SET TRN_CODE ='*'", "WHERE  TRN_CODE IS NULL", "OR     TRN_CODE =''  "};
    stage.select = "SELECT * FROM CREDIT_CARD WHERE  TRN_CODE = '*' ";
    stage.keyColumns.assign(std::begin(kCardKey), std::end(kCardKey));
    // The slip's own numbers join the sale's key, so every slip of a sale paid with several
    // cards is kept; empty and null count as the same.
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
            to.setText(col, field(from, col));
    };
    stage.failedRow = [](const std::vector<std::string>& key) { return shown(key[0]) + shown(key[1]); };
    stage.failureText = "前台銷售主檔轉檔失敗..";
    copyMarkedRows(c, stage);
}

void markDone(StageContext& c, const std::string& front)
{
    executeLines(c.dbs.SQL_LocQuery, {"update " + front, " Set Trn_Code ='Y'", "Where  Trn_Code ='*'"});
}

void markCardsDone(StageContext& c)
{
    executeLines(c.dbs.SQL_LocQuery, {"update CREDIT_CARD ", " Set Trn_Code ='Y'", "Where  Trn_Code ='*'"});
}

} // namespace qv::collect
