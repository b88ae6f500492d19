#include "post/RefusedRow.h"

#include "post/FieldReading.h"
#include "post/RocDate.h"

#include "db/SqlText.h"

namespace qv::post {

namespace {

// The database's message without the text of a value it quotes: Firebird names the text
// that did not convert (conversion error from string "..."), which may be a card's or a
// customer's.
std::string withoutQuotedValues(std::string reason)
{
    static const std::string quoting = "from string \"";
    for (std::size_t at = reason.find(quoting); at != std::string::npos; at = reason.find(quoting, at)) {
        const std::size_t from = at + quoting.size();
        const std::size_t to = reason.find('"', from);
        if (to == std::string::npos)
            break;
        reason.replace(from, to - from, "...");
        at = from + 4;
    }
    return reason;
}

// "<table>:<SAL_DATE>:<SAL_NO>", the values as read and shown.
std::string rowName(const char* table, const db::RowSet& rows)
{
    return std::string(table) + ":" + shown(fieldText(rows, "SAL_DATE")) + ":" + shown(fieldText(rows, "SAL_NO"));
}

} // namespace

std::string keyMatch(const KeyColumn& key, const db::Value& value)
{
    const std::string name(key.name);
    if (value.isNull())
        return name + " IS NULL";
    return name + " = '" + db::sqlQuote(value.toText()) + "'";
}

std::string keyMatch(const db::RowSet& row, const KeyColumn& key)
{
    return keyMatch(key, row.field(key.name).value());
}

bool nullOrEmpty(const db::Value& v)
{
    const db::Text* text = v.asTextValue();
    return v.isNull() || (text && text->bytes.empty());
}

bool isValueFailure(const db::DbError& e)
{
    if (dynamic_cast<const db::ConnectionLost*>(&e) || dynamic_cast<const db::LockConflict*>(&e))
        return false;
    return e.sqlCode() == -303 || e.sqlCode() == -413 || e.sqlCode() == -802;
}

void reportRefused(const PostingContext& c, const char* table, const db::RowSet& rows, const std::string& reason)
{
    const std::string name = rowName(table, rows);
    c.display.appendLog(name + " 轉ERP失敗..!");
    c.display.diagnose(name + ": " + shown(withoutQuotedValues(reason)));
    ++c.state.tally.sideRowsHeldBack;
}

void holdBackRefused(const PostingContext& c, const BackRow& row, const std::string& reason)
{
    reportRefused(c, row.table, row.rows, reason);
    std::string where = " WHERE ";
    std::vector<db::Value> values;
    for (const char* column : row.key) {
        where += std::string(column) + " IS NOT DISTINCT FROM ? AND ";
        values.push_back(row.rows.field(column).value());
    }
    const std::string sql = db::joinLines(
        {std::string("UPDATE ") + row.table + " SET TRN_CODE = NULL ", where + "TRN_CODE = '" + row.running + "' "});
    if (c.dbs.SQLCon_POS.executeWith(sql, values) > 0)
        return;
    const std::string name = rowName(row.table, row.rows);
    c.display.appendLog(name + " 標記重設無資料..!");
    c.display.diagnose(name + ": the mark reset changed no row of " + c.dbs.SQLCon_POS.database() + ": " + sql);
}

bool heldBackOnFailure(const PostingContext& c, const BackRow& row, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const DateConversionError& e) {
        holdBackRefused(c, row, e.what());
    } catch (const db::DbError& e) {
        if (!isValueFailure(e))
            throw;
        holdBackRefused(c, row, e.what());
    }
    return false;
}

void applyOrHoldBack(const PostingContext& c, db::RowSet& erp, const BackRow& row)
{
    erp.post();
    if (erp.apply() == 0) {
        ++c.state.tally.sideRowsPosted;
        return;
    }
    const std::string reason = erp.refusal();
    erp.close();
    holdBackRefused(c, row, reason);
}

} // namespace qv::post
