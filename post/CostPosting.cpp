#include "post/CostPosting.h"

#include "post/BoundStatement.h"
#include "post/FieldReading.h"
#include "post/RefusedRow.h"
#include "post/RocDate.h"

#include "db/Error.h"
#include "db/NumberText.h"
#include "db/SqlText.h"

#include <vector>

namespace qv::post {

namespace {

using db::sqlQuote;

// Opens the ERP cursor on the ERP rows of the back row's key, each part bound as the write
// binds it (saleDate is the date converted); a key with a null or an empty part is matched
// null-safely. Throws what the ERP database reports.
void lookUp(db::RowSet& erp, const db::RowSet& back, const std::string& saleDate)
{
    db::Value saleNo = db::Value::text(fieldText(back, "SAL_NO"));
    db::Value ordNo = back.field("ORD_NO").value();
    erp.close();
    erp.setReadOnly(false);
    if (nullOrEmpty(saleNo) || nullOrEmpty(ordNo))
        erp.setCommandText("Select * from POS_COST  WHERE SAL_DATE IS NOT DISTINCT FROM :SAL_DATE  AND SAL_NO IS NOT "
                           "DISTINCT FROM :SAL_NO  AND ORD_NO IS NOT DISTINCT FROM :ORD_NO ");
    else
        erp.setCommandText(
            "Select * from POS_COST  WHERE SAL_DATE = :SAL_DATE  AND SAL_NO = :SAL_NO  AND ORD_NO = :ORD_NO ");
    erp.setParam("SAL_DATE", db::Value::text(saleDate));
    erp.setParam("SAL_NO", std::move(saleNo));
    erp.setParam("ORD_NO", std::move(ordNo));
    erp.open();
}

// Part A: the back rows into the ERP table, waiting with 'W'.
void copyCosts(const PostingContext& c, const CostStatements& s)
{
    executeLines(s.backMarks,
                 {"UPDATE POS_COST SET TRN_CODE = 'Wait' ", " WHERE TRN_CODE IS NULL OR TRN_CODE <> 'True'  "});
    db::RowSet& back = s.backCosts;
    openMarkedRows(back, "SELECT * FROM POS_COST WHERE TRN_CODE = 'Wait' ");
    db::RowSet& erp = s.erpCosts;
    const BackRow row{s.back, "POS_COST", back, {"SAL_DATE", "SAL_NO", "ORD_NO"}, "Wait"};
    for (std::size_t n = 0; !back.eof(); back.next()) {
        c.confirmBatch(n++);
        std::string saleDate;
        const bool found = heldBackOnFailure(c, row, [&] {
            saleDate = RocToGregorian(fieldText(back, "SAL_DATE"));
            lookUp(erp, back, saleDate);
        });
        if (!found || isNoCost(back.field("P_COST").value()))
            continue;
        if (erp.count() > 0)
            erp.edit();
        else
            erp.append();
        erp.setText("SAL_DATE", saleDate);
        erp.setText("SAL_NO", fieldText(back, "SAL_NO"));
        erp.setValue("ORD_NO", back.field("ORD_NO").value());
        erp.setText("PROD_ID", fieldText(back, "PROD_ID"));
        for (const char* column : {"P_COST", "U_PRICE", "SAL_QTY"})
            erp.setValue(column, back.field(column).value());
        erp.setText("TRN_CODE", "W");
        applyOrHoldBack(c, erp, row);
    }
    back.close();
    erp.close();
}

// The mark of an ERP cost row that could not be written onto its lines: the done marking
// leaves it, and every run tries it again before the rows at 'W'.
constexpr const char* kHeldMark = "H";

// Writes the cost of the current ERP cost row onto its sale lines. Returns false, having
// reported the row, when the line statement cannot be made or fails on the row's values (an
// ORD_NO that is empty, null or not a number); a row without a cost writes nothing. Any
// other failure throws.
bool writeOntoLines(const PostingContext& c, const CostStatements& s, const db::RowSet& costs)
{
    if (costs.field("P_COST").isNull())
        return true;
    const std::string cost = decimalNumberText(fieldText(costs, "P_COST"), 0);
    try {
        // Compiled once for the rows whose values all bind; the line number is compared with
        // an integer, so one that is not a whole number stays in the text.
        BoundStatement update;
        update.sql("UPDATE POS_SUB SET AVG_COST = ").number(cost).sql("\r\n, STD_COST = ").number(cost);
        update.sql("\r\nWHERE SAL_DATE = ").quoted(fieldText(costs, "SAL_DATE"));
        update.sql("\r\nAND SAL_NO = ").quoted(fieldText(costs, "SAL_NO"));
        update.sql("\r\nAND PROD_ID = ").quoted(fieldText(costs, "PROD_ID"));
        update.sql("\r\nand CAST(ORD_NO AS Int) = ").comparedWhole(fieldText(costs, "ORD_NO"));
        update.execute(s.erp);
        return true;
    } catch (const db::SqlTextError& e) {
        reportRefused(c, "POS_COST", costs, db::diagnosticText(e));
    } catch (const db::DbError& e) {
        if (!isValueFailure(e))
            throw;
        reportRefused(c, "POS_COST", costs, db::diagnosticText(e));
    }
    return false;
}

// Sets the mark of the ERP cost rows of the current row's key from `from` to `to`: one
// statement for one key, whatever the number of rows held.
void remark(const CostStatements& s, const db::RowSet& costs, const char* from, const char* to)
{
    std::vector<db::Value> key;
    for (const char* column : {"SAL_DATE", "SAL_NO", "ORD_NO"})
        key.push_back(costs.field(column).value());
    s.erp.executeWith(std::string("UPDATE POS_COST SET TRN_CODE = '") + to +
                          "' WHERE SAL_DATE IS NOT DISTINCT FROM ? AND SAL_NO IS NOT DISTINCT FROM ? AND ORD_NO IS "
                          "NOT DISTINCT FROM ? AND TRN_CODE = '" +
                          from + "'",
                      key, false);
}

// Part B: the waiting ERP costs onto the sale lines. The rows held by earlier runs ('H') are
// tried first: one that goes onto its lines now is marked 'Y', one that still cannot keeps
// 'H'. Then the rows at 'W': one that cannot go onto its lines is set to 'H' by its own key
// before the done marking, which so stays the one statement "... where trn_code = 'W' ".
// A run ended at any point leaves every row at 'W' or 'H', to be tried again, or at 'Y'
// once written.
void applyCosts(const PostingContext& c, const CostStatements& s)
{
    db::RowSet& costs = s.waiting;
    openMarkedRows(costs, std::string("SELECT * FROM POS_COST WHERE TRN_CODE = '") + kHeldMark + "' ");
    std::size_t n = 0;
    for (; !costs.eof(); costs.next()) {
        c.confirmBatch(n++);
        if (writeOntoLines(c, s, costs))
            remark(s, costs, kHeldMark, "Y");
    }
    openMarkedRows(costs, "SELECT * FROM POS_COST WHERE TRN_CODE = 'W' ");
    for (; !costs.eof(); costs.next()) {
        c.confirmBatch(n++);
        if (!writeOntoLines(c, s, costs))
            remark(s, costs, "W", kHeldMark);
    }
    costs.close();
    executeLines(s.erpUpdates, {"update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' "});
    executeLines(s.backMarks, {"UPDATE POS_COST SET TRN_CODE = 'True' ", " WHERE TRN_CODE = 'Wait' AND P_COST <> 0 "});
}

} // namespace

bool isNoCost(const db::Value& cost)
{
    if (cost.isNull())
        return true;
    if (cost.isNumber())
        return cost.toDouble() == 0;
    if (const db::Text* text = cost.asTextValue()) {
        const auto n = db::parseNumber(text->bytes);
        return n && *n == 0;
    }
    return false;
}

void postCosts(const PostingContext& c, const CostStatements& s)
{
    c.display.appendLog("POS_COST Tran ...!");
    copyCosts(c, s);
    applyCosts(c, s);
    c.display.setProgress(1, 0);
}

void requeueSaleCosts(db::Connection& erp, const std::string& saleDate, const std::string& saleNo)
{
    erp.execute("UPDATE POS_COST SET TRN_CODE = 'W' WHERE SAL_DATE = '" + sqlQuote(saleDate) + "' AND SAL_NO = '" +
                sqlQuote(saleNo) + "'");
}

} // namespace qv::post
