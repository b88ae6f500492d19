#include "post/DetailPosting.h"

#include "post/CostPosting.h"
#include "post/FieldReading.h"
#include "post/PostedRows.h"

#include "db/CodePage.h"
#include "db/Error.h"
#include "db/NumberText.h"
#include "db/SqlText.h"

#include <exception>

namespace qv::post {

namespace {

using db::sqlQuote;

// The row set refused the appended line: the ERP database did not store it.
class LineRefused : public db::Error {
public:
    explicit LineRefused(const std::string& table) : db::Error("the ERP database refused the line for " + table) {}
};

// A pack of no units: its cost per unit cannot be worked out.
class PackWithoutUnits : public db::FieldError {
public:
    explicit PackWithoutUnits(const std::string& barcode)
        : db::FieldError("PACK_QTY of pack '" + barcode + "' is 0 or null: no cost per unit")
    {
    }
};

// The category of a product that has none, as the databases store it.
const std::string& noCategory()
{
    static const std::string marker = db::toDatabaseText("xyz00");
    return marker;
}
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

struct Costs {
    double standard = 0;
    double average = 0;
};

// From the profit rate, else from the product, or for a line of packs from the pack table.
Costs costs(const PostingContext& c, const db::RowSet& line, const db::RowSet& product)
{
    const std::string profit = fieldText(product, "DEF_PROFIT");
    if (db::wholeNumberOr(profit, 0) != 0) {
        const double cost = line.field("U_PRICE").asDouble() * (100 - db::decimalOr(profit, 0)) / 100;
        return {cost, cost};
    }
    Costs out;
    out.average = product.field("AVG_COST").asDouble();
    if (line.field("PAK_QTY").asInt() <= 1) {
        out.standard = product.field("STD_COST").asDouble();
        return out;
    }
    db::Query& pack = c.dbs.SQL_PRODSALE;
    const std::string barcode = fieldText(line, "V_BAR_CODE");
    openLines(pack, {"SELECT * FROM PROD_SALE ", " WHERE  SAL_BARCODE = '" + sqlQuote(barcode) + "'"});
    if (pack.field("SAL_BARCODE").isNull() || pack.field("STD_COST").asDouble() == 0) {
        out.standard = product.field("STD_COST").asDouble();
        return out;
    }
    const double units = pack.field("PACK_QTY").asDouble();
    if (units == 0)
        throw PackWithoutUnits(barcode);
    out.standard = pack.field("STD_COST").asDouble() / units;
    return out;
}

// Writes one line; the product is CDS_T2's current row. Throws on any failure, LineRefused
// when the ERP database refused the row.
void writeLine(const PostingContext& c, const SalesPass& pass, const FractionColumns& targetColumns,
               const db::RowSet& line, const Resolved& resolved, Sale& sale)
{
    const db::RowSet& product = c.dbs.CDS_T2;
    sale.saleNo = fieldValueText(line, "SAL_NO");
    const Costs cost = costs(c, line, product);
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
        target.close();
        throw LineRefused(pass.targetDetail);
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
