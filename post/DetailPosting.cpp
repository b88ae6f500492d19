#include "post/DetailPosting.h"

#include "post/CostPosting.h"
#include "post/FieldReading.h"

#include "db/CodePage.h"
#include "db/Error.h"
#include "db/NumberText.h"
#include "db/SqlText.h"

#include <cstdio>
#include <exception>
#include <vector>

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

// The category of a product that has none, and the code of a returned item, as the
// databases store them.
const std::string& noCategory()
{
    static const std::string marker = db::toDatabaseText("xyz00");
    return marker;
}
const std::string& returnedItem()
{
    static const std::string code = db::toDatabaseText("退");
    return code;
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

// The quantity written: where the target column takes a fraction, the decimal number
// with default 0 as number text (1.5); else the whole number with default 0 (1.5 gives 0).
// A returned item's quantity is negative: "-" before a quantity text without one (0
// becomes -0).
std::string quantityText(const std::string& sold, bool returned, bool fraction)
{
    if (fraction) {
        const std::string quantity = decimalNumberText(sold, 0);
        return returned && quantity.rfind('-', 0) != 0 ? "-" + quantity : quantity;
    }
    const std::int32_t quantity = db::wholeNumberOr(sold, 0);
    const bool negate = returned && quantity >= 0;
    char text[16];
    std::snprintf(text, sizeof text, "%s%d", negate ? "-" : "", static_cast<int>(quantity));
    return text;
}

struct Column {
    Column(const char* n, db::Value v) : name(n), value(std::move(v)) {}
    const char* name;
    db::Value value;
};

// Writes one line; the product is CDS_T2's current row. Throws on any failure, LineRefused
// when the ERP database refused the row.
void writeLine(const PostingContext& c, const SalesPass& pass, const FractionColumns& targetColumns,
               const db::RowSet& line, const Resolved& resolved, Sale& sale)
{
    const db::RowSet& product = c.dbs.CDS_T2;
    sale.saleNo = fieldValueText(line, "SAL_NO");
    std::vector<Column> row;
    row.reserve(46);
    const auto text = [&](const char* name, std::string v) { row.emplace_back(name, db::Value::text(std::move(v))); };
    const auto number = [&](const char* name, double v) { row.emplace_back(name, db::Value::floating(v)); };
    const auto from = [&](const char* name) { return fieldText(line, name); };
    const auto trimmedDecimal = [&](const char* name) { return db::decimalOr(trimmedText(from(name)), 0); };
    const auto trimmedWhole = [&](const char* name) {
        return static_cast<double>(db::wholeNumberOr(trimmedText(from(name)), 1));
    };

    text("SAL_DATE", sale.saleDate);
    text("SAL_NO", sale.saleNo);
    text("ORD_NO", fieldValueText(line, "ORD_NO"));
    text("PROD_ID", fieldValueText(product, "PROD_ID"));
    text("CO_NAME", from("CO_NAME"));
    text("RCO_NAME", from("RCO_NAME"));
    const std::size_t quantityColumn = row.size();
    text("SAL_QTY", {});
    text("AMT", fieldValueText(line, "AMT"));
    text("U_PRICE", decimalNumberText(from("U_PRICE"), 0));
    text("PER", from("PER"));
    text("SAL_CODE", from("SAL_CODE"));
    text("V_CODE", from("V_CODE"));
    text("TASTE", from("TASTE"));
    text("TEMP_NO", from("TEMP_NO"));
    text("BAR_CODE", fieldText(product, "PROD_BARCODE"));
    text("PROD_ID2", from("PDC_NO"));
    text("PROD_NAME", fieldText(product, "PROD_NAME"));
    text("PROD_SCALE", fieldText(product, "PROD_SCALE"));
    text("UNITNAME", fieldText(product, "UNITNAME"));
    text("STOCK_QTY", fieldText(product, "STOCK_QTY"));
    text("STOCK_ID", sale.stockId);
    text("STORE_ID", sale.storeId);
    text("PD_ITEMID", resolved.category);
    text("FLAG", from("SAL_CODE"));
    const std::size_t costColumns = row.size();
    number("STD_COST", 0);
    number("AVG_COST", 0);
    text("MS", fieldText(product, "MS"));
    const std::string taxKind = from("TAX_KIND");
    text("TAX_KIND", taxKind.empty() ? fieldText(product, "TAX_KIND") : taxKind);
    text("BAT_CODE", from("BAT_CODE"));
    text("V_BAR_CODE", from("V_BAR_CODE"));
    text("V_PDC_NO", from("V_PDC_NO"));
    number("PAK_QTY", trimmedWhole("PAK_QTY"));
    number("ORG_QTY", trimmedWhole("ORG_QTY"));
    number("ORG_PRICE", line.field("ORG_PRICE").asDouble());
    number("rdd_price", line.field("rdd_price").asDouble());
    text("bill_no", from("billid_no"));
    text("tbar_code", resolved.scanCode);
    for (const char* name : {"dis_per", "dis_amt", "ttt_amt", "ttt_amt_n", "dis_share", "ttt_share"})
        number(name, trimmedDecimal(name));
    text("tempprodid", from("TEMPPRODID"));
    number("free_tax", db::decimalOr(fieldText(product, "FREE_TAX"), 0));
    text("PUT_ID", fieldText(product, "PUT_ID"));

    const Costs cost = costs(c, line, product);
    row[costColumns].value = db::Value::floating(cost.standard);
    row[costColumns + 1].value = db::Value::floating(cost.average);

    row[quantityColumn].value = db::Value::text(
        quantityText(from("SAL_QTY"), from("SAL_CODE") == returnedItem(), targetColumns.has("SAL_QTY")));

    db::RowSet& target = c.dbs.CDS_T1;
    openRows(target,
             std::string("Select * from ") + pass.targetDetail + " WHERE SAL_DATE = " + "'" +
                 sqlQuote(sale.headerDate) + "'" + " and SAL_NO = " + "'" + sqlQuote(sale.saleNo) + "'",
             false);
    target.append();
    for (Column& col : row)
        target.setValue(col.name, std::move(col.value));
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
