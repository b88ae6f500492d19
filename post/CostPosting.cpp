#include "post/CostPosting.h"

#include "post/FieldReading.h"
#include "post/RefusedRow.h"
#include "post/RocDate.h"

#include "db/Error.h"
#include "db/NumberText.h"
#include "db/SqlText.h"

#include <algorithm>
#include <iterator>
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
    for (; !back.eof(); back.next()) {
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

// Part B: the waiting ERP costs onto the sale lines. A row whose line statement cannot be
// made or fails on its values (an ORD_NO that is empty, null or not a number) is reported,
// counted held back and keeps 'W'; a row without a cost is left off the lines.
void applyCosts(const PostingContext& c, const CostStatements& s)
{
    db::RowSet& costs = s.waiting;
    openMarkedRows(costs, "SELECT * FROM POS_COST WHERE TRN_CODE = 'W' ");
    std::vector<std::vector<db::Value>> waiting; // SAL_DATE, SAL_NO, ORD_NO of each row kept at 'W'
    const auto keepWaiting = [&](const std::string& reason) {
        reportRefused(c, "POS_COST", costs, reason);
        std::vector<db::Value> key;
        for (const char* column : {"SAL_DATE", "SAL_NO", "ORD_NO"})
            key.push_back(costs.field(column).value());
        if (std::find(waiting.begin(), waiting.end(), key) == waiting.end())
            waiting.push_back(std::move(key));
    };
    for (; !costs.eof(); costs.next()) {
        if (costs.field("P_COST").isNull())
            continue;
        const std::string cost = decimalNumberText(fieldText(costs, "P_COST"), 0);
        try {
            executeLines(s.erpUpdates, {"UPDATE POS_SUB SET AVG_COST = " + cost, ", STD_COST = " + cost,
                                        "WHERE SAL_DATE = '" + sqlQuote(fieldText(costs, "SAL_DATE")) + "'",
                                        "AND SAL_NO = '" + sqlQuote(fieldText(costs, "SAL_NO")) + "'",
                                        "AND PROD_ID = '" + sqlQuote(fieldText(costs, "PROD_ID")) + "'",
                                        "and CAST(ORD_NO AS Int) = " + db::bare(fieldText(costs, "ORD_NO"))});
        } catch (const db::SqlTextError& e) {
            keepWaiting(db::diagnosticText(e));
        } catch (const db::DbError& e) {
            if (!isValueFailure(e))
                throw;
            keepWaiting(db::diagnosticText(e));
        }
    }
    costs.close();
    const std::string done = "update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' ";
    if (waiting.empty()) {
        executeLines(s.erpUpdates, {done});
    } else {
        std::string sql = done;
        std::vector<db::Value> values;
        for (std::vector<db::Value>& key : waiting) {
            sql += "AND NOT (SAL_DATE IS NOT DISTINCT FROM ? AND SAL_NO IS NOT DISTINCT FROM ? AND ORD_NO IS NOT "
                   "DISTINCT FROM ?) ";
            std::move(key.begin(), key.end(), std::back_inserter(values));
        }
        s.erp.executeWith(sql, values, false);
    }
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
