#include "post/SideRecords.h"

#include "post/FieldReading.h"
#include "post/RefusedRow.h"
#include "post/RocDate.h"

#include "base/CardSlip.h"
#include "db/SqlText.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace qv::post {

namespace {

using db::sqlQuote;

// A slip's columns after SAL_DATE.
const std::vector<const char*>& cardColumns()
{
    static const std::vector<const char*> columns(std::begin(base::kCardColumns) + 1, std::end(base::kCardColumns));
    return columns;
}

const std::vector<const char*>& saleItemColumns()
{
    static const std::vector<const char*> columns = {"SAL_NO",   "MCH_NO",  "SORD", "CLASS_NO",
                                                     "MAN_CODE", "SAL_AMT", "QTY",  "PRICE"};
    return columns;
}

const SideTable& cards()
{
    return sideTables()[0];
}

const SideTable& gifts()
{
    return sideTables()[1];
}

const SideTable& discountRolls()
{
    return sideTables()[2];
}

// The value of a copied column as the stage writes it.
db::Value written(const SideTable& t, const db::RowSet& back, const char* column)
{
    if (t.copy == SideTable::Copy::Text)
        return db::Value::text(fieldText(back, column));
    return back.field(column).value();
}

// Opens `erp` on the ERP rows that hold what writing the back row stores under its key;
// saleDate is its date converted. Each key part is compared with its value bound as the
// write binds it, so the database converts both alike (an empty text for a column that is not
// text is NULL on both sides); keys without a null or an empty part keep the plain look-up.
// Throws what the ERP database reports.
void lookUp(const SideTable& t, const db::RowSet& back, const std::string& saleDate, db::RowSet& erp)
{
    std::vector<db::Value> key;
    for (const char* column : t.rowKey)
        key.push_back(written(t, back, column));
    if (t.sordFragment && std::none_of(key.begin(), key.end(), nullOrEmpty)) {
        openRows(erp,
                 std::string("SELECT * FROM ") + t.table + " WHERE SAL_DATE = '" + sqlQuote(saleDate) + "'" +
                     " AND SAL_NO = " + "'" + sqlQuote(fieldText(back, "SAL_NO")) + "'" + t.sordFragment + "'" +
                     sqlQuote(fieldText(back, "SORD")) + "'",
                 false);
        return;
    }
    std::string sql = std::string("SELECT * FROM ") + t.table + " WHERE SAL_DATE IS NOT DISTINCT FROM :SAL_DATE";
    for (const char* column : t.rowKey)
        sql += std::string(" AND ") + column + " IS NOT DISTINCT FROM :" + column;
    erp.close();
    erp.setReadOnly(false);
    erp.setCommandText(std::move(sql));
    erp.setParam("SAL_DATE", db::Value::text(saleDate));
    for (std::size_t i = 0; i < key.size(); ++i)
        erp.setParam(t.rowKey[i], std::move(key[i]));
    erp.open();
}

void postSideRecords(const PostingContext& c, const SideRecordStatements& s, const SideTable& t)
{
    const std::string table = t.table;
    c.display.appendLog(table + " Tran ...!");
    executeLines(s.marks, {"UPDATE " + table + " SET TRN_CODE = 'W' ", " WHERE TRN_CODE IS NULL OR TRN_CODE <> 'Y' "});
    db::RowSet& back = s.backRows;
    openMarkedRows(back, "SELECT * FROM " + table + " WHERE TRN_CODE = 'W' ");
    db::RowSet& erp = s.erpRows;
    BackRow row{s.back, t.table, back, {"SAL_DATE"}, "W"};
    row.key.insert(row.key.end(), t.rowKey.begin(), t.rowKey.end());
    for (std::size_t n = 0; !back.eof(); back.next()) {
        c.confirmBatch(n++);
        std::string saleDate;
        const bool found = heldBackOnFailure(c, row, [&] {
            saleDate = RocToGregorian(fieldText(back, "SAL_DATE"));
            lookUp(t, back, saleDate, erp);
        });
        if (!found)
            continue;
        if (erp.count() > 0)
            erp.edit();
        else
            erp.append();
        erp.setText("SAL_DATE", saleDate);
        for (const char* column : t.columns)
            erp.setValue(column, written(t, back, column));
        applyOrHoldBack(c, erp, row);
    }
    back.close();
    executeLines(s.marks, {"UPDATE " + table + " SET TRN_CODE = 'Y' ", " WHERE TRN_CODE = 'W' "});
}

} // namespace

const std::vector<SideTable>& sideTables()
{
    // A slip is all of its columns: two slips of a sale that differ in any of them are two
    // ERP rows, and a slip posted again finds its own.
    static const std::vector<SideTable> tables = {
        {"CREDIT_CARD", cardColumns(), SideTable::Copy::Text, cardColumns(), nullptr},
        {"POS_GIVE", saleItemColumns(), SideTable::Copy::Typed, {"SAL_NO", "SORD"}, " AND SORD   = "},
        {"POS_DISROL", saleItemColumns(), SideTable::Copy::Typed, {"SAL_NO", "SORD"}, " AND SORD = "},
    };
    return tables;
}

void postCardPayments(const PostingContext& c, const SideRecordStatements& s)
{
    postSideRecords(c, s, cards());
}

void postGifts(const PostingContext& c, const SideRecordStatements& s)
{
    postSideRecords(c, s, gifts());
}

void postDiscountRolls(const PostingContext& c, const SideRecordStatements& s)
{
    postSideRecords(c, s, discountRolls());
}

} // namespace qv::post
