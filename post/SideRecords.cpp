#include "post/SideRecords.h"

#include "post/FieldReading.h"
#include "post/RefusedRow.h"
#include "post/RocDate.h"

#include "db/SqlText.h"

#include <vector>

namespace qv::post {

namespace {

using db::sqlQuote;

enum class CopyMode { Text, Typed };

// One side-record table: what its stage copies and how it keys a row.
struct SideTable {
    const char* table;
    // The columns copied after SAL_DATE, in the order they are set.
    std::vector<const char*> columns;
    CopyMode mode;
    // The key beyond SAL_DATE and SAL_NO. A SORD is looked up after sordFragment; the slip
    // numbers of a card are matched with empty and null alike.
    std::vector<KeyColumn> rowKey;
    const char* sordFragment;
};

const SideTable& cards()
{
    static const SideTable t{
        "CREDIT_CARD",
        {"SAL_NO",      "CARD_BANK",     "MCH_NO",      "INV_NO",       "MAN_CODE",          "CLASS_NO",
         "TRANS_TYPE",  "HOST_ID",       "RECEIPT_NO",  "CARD_NO",      "CARD_EXPIRE_DATE",  "TRANS_AMOUNT",
         "TRANS_DATE",  "TRANS_TIME",    "APPROVAL_NO", "REBATE_POINT", "ECR_RESPONSE_CODE", "ECR_TERMINAL_ID",
         "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",    "RESERVE1",     "RESERVE2"},
        CopyMode::Text,
        {{"RECEIPT_NO", true}, {"APPROVAL_NO", true}},
        nullptr};
    return t;
}

const std::vector<const char*>& saleItemColumns()
{
    static const std::vector<const char*> columns = {"SAL_NO",   "MCH_NO",  "SORD", "CLASS_NO",
                                                     "MAN_CODE", "SAL_AMT", "QTY",  "PRICE"};
    return columns;
}

const SideTable& gifts()
{
    static const SideTable t{"POS_GIVE", saleItemColumns(), CopyMode::Typed, {{"SORD"}}, " AND SORD   = "};
    return t;
}

const SideTable& discountRolls()
{
    static const SideTable t{"POS_DISROL", saleItemColumns(), CopyMode::Typed, {{"SORD"}}, " AND SORD = "};
    return t;
}

// The look-up of the ERP row with the back row's key; saleDate is its date converted.
std::string lookUp(const SideTable& t, const db::RowSet& back, const std::string& saleDate)
{
    std::string sql = std::string("SELECT * FROM ") + t.table + " WHERE SAL_DATE = '" + sqlQuote(saleDate) + "'" +
                      " AND SAL_NO = " + "'" + sqlQuote(fieldText(back, "SAL_NO")) + "'";
    if (t.sordFragment)
        return sql + t.sordFragment + "'" + sqlQuote(fieldText(back, "SORD")) + "'";
    for (const KeyColumn& k : t.rowKey)
        sql += " AND " + keyMatch(back, k);
    return sql;
}

void postSideRecords(const PostingContext& c, const SideTable& t)
{
    const std::string table = t.table;
    c.display.appendLog(table + " Tran ...!");
    executeLines(c.dbs.SQLQuery2,
                 {"UPDATE " + table + " SET TRN_CODE = 'W' ", " WHERE TRN_CODE IS NULL OR TRN_CODE <> 'Y' "});
    db::RowSet& back = c.dbs.CDS_S2;
    openRows(back, "SELECT * FROM " + table + " WHERE TRN_CODE = 'W' ");
    db::RowSet& erp = c.dbs.CDS_T1;
    for (; !back.eof(); back.next()) {
        const std::string saleDate = RocToGregorian(fieldText(back, "SAL_DATE"));
        openRows(erp, lookUp(t, back, saleDate), false);
        if (erp.count() > 0)
            erp.edit();
        else
            erp.append();
        erp.setText("SAL_DATE", saleDate);
        for (const char* column : t.columns) {
            if (t.mode == CopyMode::Text)
                erp.setText(column, fieldText(back, column));
            else
                erp.setValue(column, back.field(column).value());
        }
        std::vector<KeyColumn> key = {{"SAL_DATE"}, {"SAL_NO"}};
        key.insert(key.end(), t.rowKey.begin(), t.rowKey.end());
        applyOrHoldBack(c, erp, t.table, back, key, "W");
    }
    executeLines(c.dbs.SQLQuery2, {"UPDATE " + table + " SET TRN_CODE = 'Y' ", " WHERE TRN_CODE = 'W' "});
}

} // namespace

void postCardPayments(const PostingContext& c)
{
    postSideRecords(c, cards());
}

void postGifts(const PostingContext& c)
{
    postSideRecords(c, gifts());
}

void postDiscountRolls(const PostingContext& c)
{
    postSideRecords(c, discountRolls());
}

} // namespace qv::post
