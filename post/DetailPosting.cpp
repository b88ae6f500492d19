#include "post/DetailPosting.h"

#include "post/CostPosting.h"
#include "post/FieldReading.h"
#include "post/LineCosts.h"
#include "post/LineRow.h"
#include "post/ProductResolution.h"
#include "post/SaleKey.h"

#include "db/Error.h"
#include "db/SqlText.h"

#include <exception>
#include <utility>
#include <vector>

namespace qv::post {

namespace {

// The row set refused the appended line: the ERP database did not store it.
class LineRefused : public db::Error {
public:
    LineRefused(const std::string& table, const std::string& reason)
        : db::Error("the ERP database refused the line for " + table + ": " + reason)
    {
    }
};

// The product a line resolves to: its row's values, as the look-up read them, and what the
// line takes from the way it was found.
struct Resolved {
    NamedValues product;
    ProductChoice choice;
};

// The current row of a row set as values of its own (all null where there is none).
NamedValues rowValues(const db::RowSet& rows)
{
    std::vector<std::pair<std::string, db::Value>> values;
    values.reserve(rows.fieldCount());
    for (std::size_t i = 0; i < rows.fieldCount(); ++i) {
        const db::Field field = rows.field(i);
        values.emplace_back(field.name(), field.value());
    }
    return NamedValues(std::move(values));
}

Resolved resolveProduct(const PostingContext& c, const DetailStatements& s, const db::RowSet& line, const Sale& sale)
{
    db::RowSet& product = s.product;
    const CurrentRow l(line);
    openRows(product, productLookUp(l).literal());
    if (product.count() > 0)
        return {rowValues(product), ownProduct(l, CurrentRow(product))};
    c.display.appendLog(shown(sale.headerDate) + " " + shown(sale.headerNo) + " " + shown(fieldText(line, "PDC_NO")) +
                        "商品不存在商品檔中..!!");
    openRows(product, fallbackProductLookUp(c.state.fallbackProduct).literal());
    const CurrentRow found(product);
    ProductChoice choice = fallbackProduct(l, product.count() > 0 ? &found : nullptr);
    return {rowValues(product), std::move(choice)};
}

// The line's costs, its pack (PROD_SALE) read where the costs may come from it.
LineCosts costs(const DetailStatements& s, const db::RowSet& line, const FieldSource& product)
{
    const CurrentRow l(line);
    if (!costFromPack(l, product))
        return lineCosts(l, product, nullptr);
    db::Query& pack = s.pack;
    openLines(pack,
              {"SELECT * FROM PROD_SALE ", " WHERE  SAL_BARCODE = '" + db::sqlQuote(fieldText(line, "V_BAR_CODE")) + "'"});
    const CurrentRow found(pack.rows()); // all fields null where no pack has the code
    return lineCosts(l, product, &found);
}

// Writes one line of the resolved product; saleNo becomes the line's SAL_NO first. Throws on
// any failure, LineRefused when the ERP database refused the row.
void writeLine(const DetailStatements& s, const SalesPass& pass, const FractionColumns& targetColumns,
               const db::RowSet& line, const Resolved& resolved, const Sale& sale, std::string& saleNo)
{
    saleNo = fieldValueText(line, "SAL_NO");
    const LineCosts cost = costs(s, line, resolved.product);
    LineContext context;
    context.saleDate = sale.saleDate;
    context.stockId = sale.stockId;
    context.scanCode = resolved.choice.scanCode;
    context.category = resolved.choice.category;
    context.standardCost = cost.standard;
    context.averageCost = cost.average;
    context.fractionalQuantity = targetColumns.has("SAL_QTY");
    LineRow row = lineRow(CurrentRow(line), resolved.product, context);

    db::RowSet& target = s.written;
    openRows(target,
             std::string("Select * from ") + pass.targetDetail +
                 saleKeyCondition(SaleKeySpelling::Lower, sale.headerDate, saleNo),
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

bool postDetails(const PostingContext& c, const DetailStatements& s, const SalesPass& pass,
                 const FractionColumns& targetColumns, const Sale& sale, std::string& saleNo)
{
    s.written.close();
    s.erp.execute(std::string("DELETE FROM ") + pass.targetDetail +
                  saleKeyCondition(SaleKeySpelling::LowerWide, sale.saleDate, saleNo));
    db::RowSet& lines = s.lines;
    openRows(lines, std::string("SELECT * FROM ") + pass.sourceDetail +
                        saleKeyCondition(SaleKeySpelling::Lower, sale.headerDate, saleNo));
    bool complete = true;
    base::Display& display = c.display;
    if (lines.count() > 0) {
        display.setProgress(2, 0);
        display.setProgressMax(2, static_cast<int>(lines.count()));
        for (; !lines.eof(); lines.next()) {
            display.setProgress(2, display.progress(2) + 1);
            const Resolved resolved = resolveProduct(c, s, lines, sale);
            if (!resolved.choice.hasCategory()) {
                display.appendLog(shown(sale.saleDate) + shown(saleNo) + "__" +
                                  shown(trimmedText(fieldText(lines, "PDC_NO"))) + "_分類未設置!");
                continue;
            }
            try {
                writeLine(s, pass, targetColumns, lines, resolved, sale, saleNo);
            } catch (const db::LockConflict&) {
                throw; // the table is held: the sale's other lines would wait in turn
            } catch (const std::exception& e) {
                display.appendLog(shown(sale.saleDate) + shown(saleNo) + "__" +
                                  shown(resolved.product.text("PROD_ID")) + "_detail error!");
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
            requeueSaleCosts(s.erp, sale.saleDate, saleNo);
        } catch (const db::LockConflict&) {
            throw;
        } catch (const std::exception& e) {
            display.appendLog(shown(sale.saleDate) + shown(saleNo) + " 成本重新套用失敗..!");
            display.diagnose(shown(db::diagnosticText(e)));
        }
    }
    return complete;
}

} // namespace qv::post
