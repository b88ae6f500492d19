#include "post/DetailPosting.h"

#include "post/CostPosting.h"
#include "post/FieldReading.h"
#include "post/PostedRows.h"

#include "db/Error.h"
#include "db/SqlText.h"

#include <exception>

namespace qv::post {

namespace {

using db::sqlQuote;

// The row set refused the appended line: the ERP database did not store it.
class LineRefused : public db::Error {
public:
    LineRefused(const std::string& table, const std::string& reason)
        : db::Error("the ERP database refused the line for " + table + ": " + reason)
    {
    }
};

// The resolved product is the current row of CDS_T2.
struct Resolved {
    std::string scanCode;
    std::string category;
};

Resolved resolveProduct(const PostingContext& c, const db::RowSet& line, const Sale& sale)
{
    db::RowSet& product = c.dbs.CDS_T2;
    const std::string productNo = fieldText(line, "PDC_NO");
    openRows(product, "SELECT * FROM PRODUCT  WHERE PROD_ID = '" + sqlQuote(trimmedText(productNo)) + "'");
    if (product.count() > 0) {
        const db::Field category = product.field("PD_ITEMID");
        return {fieldText(line, "tbar_code"), category.isNull() ? noCategory() : category.asText()};
    }
    c.display.appendLog(shown(sale.headerDate) + " " + shown(sale.headerNo) + " " + shown(productNo) +
                        "商品不存在商品檔中..!!");
    const std::string fallback = sqlQuote(c.state.fallbackProduct);
    openRows(product, "SELECT * FROM PRODUCT  WHERE PROD_ID = '" + fallback + "'" + " OR PROD_BARCODE = " + "'" +
                          fallback + "'");
    return {fieldText(line, "bar_code"), fieldValueText(product, "PD_ITEMID")};
}

// The line's costs, its pack (PROD_SALE) read where the costs may come from it.
LineCosts costs(const PostingContext& c, const db::RowSet& line, const db::RowSet& product)
{
    const CurrentRow l(line), p(product);
    if (!costFromPack(l, p))
        return lineCosts(l, p, nullptr);
    db::Query& pack = c.dbs.SQL_PRODSALE;
    openLines(pack,
              {"SELECT * FROM PROD_SALE ", " WHERE  SAL_BARCODE = '" + sqlQuote(fieldText(line, "V_BAR_CODE")) + "'"});
    const CurrentRow found(pack.rows()); // all fields null where no pack has the code
    return lineCosts(l, p, &found);
}

// Writes one line; the product is CDS_T2's current row. Throws on any failure, LineRefused
// when the ERP database refused the row.
void writeLine(const PostingContext& c, const SalesPass& pass, const FractionColumns& targetColumns,
               const db::RowSet& line, const Resolved& resolved, Sale& sale)
{
    const db::RowSet& product = c.dbs.CDS_T2;
    sale.saleNo = fieldValueText(line, "SAL_NO");
    const LineCosts cost = costs(c, line, product);
    LineContext context;
    context.saleDate = sale.saleDate;
    context.stockId = sale.stockId;
    context.scanCode = resolved.scanCode;
    context.category = resolved.category;
    context.standardCost = cost.standard;
    context.averageCost = cost.average;
    context.fractionalQuantity = targetColumns.has("SAL_QTY");
    LineRow row = lineRow(CurrentRow(line), CurrentRow(product), context);

    db::RowSet& target = c.dbs.CDS_T1;
    openRows(target,
             std::string("Select * from ") + pass.targetDetail + " WHERE SAL_DATE = " + "'" +
                 sqlQuote(sale.headerDate) + "'" + " and SAL_NO = " + "'" + sqlQuote(sale.saleNo) + "'",
             false);
    target.append();
    for (auto& [name, value] : row)
        target.setValue(name, std::move(value));
    target.post();
    if (target.apply() != 0) {
        const std::string reason = target.refusal();
        target.close();
        throw LineRefused(pass.targetDetail, reason);
    }
}

// A failure of the ERP database rather than of the line's own values.
bool failedInTheDatabase(const std::exception& e)
{
    return dynamic_cast<const db::DbError*>(&e) != nullptr || dynamic_cast<const LineRefused*>(&e) != nullptr;
}

} // namespace

bool postDetails(const PostingContext& c, const SalesPass& pass, const FractionColumns& targetColumns, Sale& sale)
{
    c.dbs.CDS_T1.close();
    c.dbs.SQLConnection1.execute(std::string("DELETE FROM ") + pass.targetDetail + " WHERE SAL_DATE = " + "'" +
                                 sqlQuote(sale.saleDate) + "'" + "  and SAL_NO = " + "'" + sqlQuote(sale.saleNo) + "'");
    db::RowSet& lines = c.dbs.CDS_S2;
    openRows(lines, std::string("SELECT * FROM ") + pass.sourceDetail + " WHERE SAL_DATE = " + "'" +
                        sqlQuote(sale.headerDate) + "'" + " and SAL_NO = " + "'" + sqlQuote(sale.saleNo) + "'");
    bool complete = true;
    base::Display& display = c.display;
    if (lines.count() > 0) {
        display.setProgress(2, 0);
        display.setProgressMax(2, static_cast<int>(lines.count()));
        for (; !lines.eof(); lines.next()) {
            display.setProgress(2, display.progress(2) + 1);
            const Resolved resolved = resolveProduct(c, lines, sale);
            if (resolved.category == noCategory()) {
                display.appendLog(shown(sale.saleDate) + shown(sale.saleNo) + "__" +
                                  shown(trimmedText(fieldText(lines, "PDC_NO"))) + "_分類未設置!");
                continue;
            }
            try {
                writeLine(c, pass, targetColumns, lines, resolved, sale);
            } catch (const std::exception& e) {
                display.appendLog(shown(sale.saleDate) + shown(sale.saleNo) + "__" +
                                  shown(fieldText(c.dbs.CDS_T2, "PROD_ID")) + "_detail error!");
                display.diagnose(shown(db::diagnosticText(e)));
                if (failedInTheDatabase(e))
                    complete = false;
            }
        }
        display.setProgress(2, 0);
    }
    // The lines just written carry the products' costs: the sale's posted costs go onto
    // them again in this run's cost stage.
    if (pass.kind == PassKind::Ordinary) {
        try {
            requeueSaleCosts(c, sale.saleDate, sale.saleNo);
        } catch (const std::exception& e) {
            display.appendLog(shown(sale.saleDate) + shown(sale.saleNo) + " 成本重新套用失敗..!");
            display.diagnose(shown(db::diagnosticText(e)));
        }
    }
    return complete;
}

} // namespace qv::post
