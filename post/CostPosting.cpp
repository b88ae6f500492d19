#include "post/CostPosting.h"

#include "post/FieldReading.h"
#include "post/RefusedRow.h"
#include "post/RocDate.h"

#include "db/NumberText.h"
#include "db/SqlText.h"

namespace qv::post {

namespace {

using db::sqlQuote;

// The back P_COST compared, as a typed value, with the whole number 0. NULL is not 0; a text
// is 0 when it reads as the number 0.
bool isZeroCost(const db::Value& cost)
{
    if (cost.isNumber())
        return cost.toDouble() == 0;
    if (const db::Text* text = cost.asTextValue()) {
        const auto n = db::parseNumber(text->bytes);
        return n && *n == 0;
    }
    return false;
}

// Part A: the back rows into the ERP table, waiting with 'W'.
void copyCosts(const PostingContext& c)
{
    executeLines(c.dbs.SQLQuery2,
                 {"UPDATE POS_COST SET TRN_CODE = 'Wait' ", " WHERE TRN_CODE IS NULL OR TRN_CODE <> 'True'  "});
    db::RowSet& back = c.dbs.CDS_S1;
    openRows(back, "SELECT * FROM POS_COST WHERE TRN_CODE = 'Wait' ");
    db::RowSet& erp = c.dbs.CDS_T1;
    for (; !back.eof(); back.next()) {
        erp.close();
        erp.setReadOnly(false);
        erp.setCommandText(
            "Select * from POS_COST  WHERE SAL_DATE = :SAL_DATE  AND SAL_NO = :SAL_NO  AND ORD_NO = :ORD_NO ");
        const std::string saleDate = RocToGregorian(fieldText(back, "SAL_DATE"));
        erp.setParam("SAL_DATE", db::Value::text(saleDate));
        erp.setParam("SAL_NO", db::Value::text(fieldText(back, "SAL_NO")));
        erp.setParam("ORD_NO", back.field("ORD_NO").value());
        erp.open();
        if (isZeroCost(back.field("P_COST").value()))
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
        applyOrHoldBack(c, erp, "POS_COST", back, {{"SAL_DATE"}, {"SAL_NO"}, {"ORD_NO"}}, "Wait");
    }
    erp.close();
}

// Part B: the waiting ERP costs onto the sale lines.
void applyCosts(const PostingContext& c)
{
    db::RowSet& costs = c.dbs.ClientDataSet1;
    openRows(costs, "SELECT * FROM POS_COST WHERE TRN_CODE = 'W' ");
    for (; !costs.eof(); costs.next()) {
        const std::string cost = decimalNumberText(fieldText(costs, "P_COST"), 0);
        executeLines(c.dbs.SQLQuery1, {"UPDATE POS_SUB SET AVG_COST = " + cost, ", STD_COST = " + cost,
                                       "WHERE SAL_DATE = '" + sqlQuote(fieldText(costs, "SAL_DATE")) + "'",
                                       "AND SAL_NO = '" + sqlQuote(fieldText(costs, "SAL_NO")) + "'",
                                       "AND PROD_ID = '" + sqlQuote(fieldText(costs, "PROD_ID")) + "'",
                                       "and CAST(ORD_NO AS Int) = " + db::bare(fieldText(costs, "ORD_NO"))});
    }
    executeLines(c.dbs.SQLQuery1, {"update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' "});
    executeLines(c.dbs.SQLQuery2,
                 {"UPDATE POS_COST SET TRN_CODE = 'True' ", " WHERE TRN_CODE = 'Wait' AND P_COST <> 0 "});
}

} // namespace

void postCosts(const PostingContext& c)
{
    c.display.appendLog("POS_COST Tran ...!");
    copyCosts(c);
    applyCosts(c);
    c.display.setProgress(1, 0);
}

void requeueSaleCosts(const PostingContext& c, const std::string& saleDate, const std::string& saleNo)
{
    c.dbs.SQLConnection1.execute("UPDATE POS_COST SET TRN_CODE = 'W' WHERE SAL_DATE = '" + sqlQuote(saleDate) +
                                 "' AND SAL_NO = '" + sqlQuote(saleNo) + "'");
}

} // namespace qv::post
