/*
 * Keeps one bad row from ending a stage. Work on a back row runs under heldBackOnFailure, or its
 * ERP row is sent by applyOrHoldBack; when the values are refused, the row is reported, counted
 * and its TRN_CODE mark set to null. Failures that are not about the row's values pass through to
 * the caller.
 */
#include "post/RefusedRow.h"

#include "post/FieldReading.h"
#include "post/RocDate.h"

#include "db/Error.h"
#include "db/SqlText.h"

namespace qv::post {

namespace {

// "<table>:<SAL_DATE>:<SAL_NO>", the values as read and shown.
std::string rowName(const char* table, const db::RowSet& rows)
{
    return std::string(table) + ":" + shown(fieldText(rows, "SAL_DATE")) + ":" + shown(fieldText(rows, "SAL_NO"));
}

} // namespace

// A null needs its own form, since = never matches null in SQL.
std::string keyMatch(const char* name, const db::Value& value)
{
    if (value.isNull())
        return std::string(name) + " IS NULL";
    return std::string(name) + " = '" + db::sqlQuote(value.toText()) + "'";
}

bool nullOrEmpty(const db::Value& v)
{
    const db::Text* text = v.asTextValue();
    return v.isNull() || (text && text->bytes.empty());
}

bool isValueFailure(const db::DbError& e)
{
    // Ruled out by type first, so neither is blamed on the row whatever code it carries.
    if (dynamic_cast<const db::ConnectionLost*>(&e) || dynamic_cast<const db::LockConflict*>(&e))
        return false;
    return e.sqlCode() == -303 || e.sqlCode() == -413 || e.sqlCode() == -802;
}

void reportRefused(const PostingContext& c, const char* table, const db::RowSet& rows, const std::string& reason)
{
    const std::string name = rowName(table, rows);
    c.display.appendLog(name + " 轉ERP失敗..!");
    c.display.diagnose(name + ": " + shown(db::withoutQuotedValues(reason)));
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
    // The condition on the running mark leaves rows in any other state alone.
    const std::string sql = db::joinLines(
        {std::string("UPDATE ") + row.table + " SET TRN_CODE = NULL ", where + "TRN_CODE = '" + row.running + "' "});
    // No changed row is reported but does not throw, so the stage goes on.
    if (row.database.executeWith(sql, values) > 0)
        return;
    const std::string name = rowName(row.table, row.rows);
    c.display.appendLog(name + " 標記重設無資料..!");
    c.display.diagnose(name + ": the mark reset changed no row of " + row.database.database() + ": " + sql);
}

bool heldBackOnFailure(const PostingContext& c, const BackRow& row, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const DateConversionError& e) {
        holdBackRefused(c, row, db::diagnosticText(e));
    } catch (const db::DbError& e) {
        if (!isValueFailure(e))
            throw;
        holdBackRefused(c, row, db::diagnosticText(e));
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
    // The reason is read before the row set is closed, and the close comes before the mark reset.
    const std::string reason = erp.refusal();
    erp.close();
    holdBackRefused(c, row, reason);
}

} // namespace qv::post
