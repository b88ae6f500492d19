#include "post/LineRow.h"

#include "post/FieldReading.h"
#include "post/ProductResolution.h"

#include "db/CodePage.h"
#include "db/NumberText.h"

#include <cstdio>
#include <iterator>

namespace qv::post {

namespace {

// The returned-item code of a line's SAL_CODE, as the databases store it.
const std::string& returnedItem()
{
    static const std::string code = db::toDatabaseText("退");
    return code;
}

// The quantity written: where the target column takes a fraction, the decimal number
// with default 0 as number text (1.5); else the whole number with default 0 (1.5 gives 0).
// A returned item's quantity is negative: "-" before a quantity text without one.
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

// How a line column's value is read. Text unless it says a number.
enum class LineRead {
    SaleDate,      // the sale's date as posted
    StockId,       // the stock location of the sale's machine
    ScanCode,      // the code the line was scanned by
    Category,      // the product's category
    Empty,         // nothing: the back has no such value
    Line,          // the line's field text, as stored
    LineValue,     // the same, a null field throwing NullField
    Product,       // the product's field text, as stored
    ProductValue,  // the same, a null field throwing NullField
    Quantity,      // the sold quantity, negative for a returned item (quantityText)
    Price,         // the decimal number with default 0, as number text
    TaxKind,       // the line's field text, the product's where the line's is empty
    StandardCost,  // number: the standard cost per unit
    AverageCost,   // number: the average cost per unit
    WholeOrOne,    // number: the whole number of the trimmed text, default 1
    DecimalOrZero, // number: the decimal number of the trimmed text, default 0
    Floating,      // number: the line's field read as a number
    ProductNumber, // number: the decimal number of the product's field text, default 0
};

struct LineColumn {
    const char* column; // as the row names it
    const char* field;  // of the line or the product, where the value comes from one
    LineRead read;
};

// The target line's columns in the order the detail posting sets them, each with its source.
constexpr LineColumn kLineColumns[] = {
    {"SAL_DATE", nullptr, LineRead::SaleDate},
    {"SAL_NO", "SAL_NO", LineRead::LineValue},
    {"ORD_NO", "ORD_NO", LineRead::LineValue},
    {"PROD_ID", "PROD_ID", LineRead::ProductValue},
    {"CO_NAME", "CO_NAME", LineRead::Line},
    {"RCO_NAME", "RCO_NAME", LineRead::Line},
    {"SAL_QTY", "SAL_QTY", LineRead::Quantity},
    {"AMT", "AMT", LineRead::LineValue},
    {"U_PRICE", "U_PRICE", LineRead::Price},
    {"PER", "PER", LineRead::Line},
    {"SAL_CODE", "SAL_CODE", LineRead::Line},
    {"V_CODE", "V_CODE", LineRead::Line},
    {"TASTE", "TASTE", LineRead::Line},
    {"TEMP_NO", "TEMP_NO", LineRead::Line},
    {"BAR_CODE", "PROD_BARCODE", LineRead::Product},
    {"PROD_ID2", "PDC_NO", LineRead::Line},
    {"PROD_NAME", "PROD_NAME", LineRead::Product},
    {"PROD_SCALE", "PROD_SCALE", LineRead::Product},
    {"UNITNAME", "UNITNAME", LineRead::Product},
    {"STOCK_QTY", "STOCK_QTY", LineRead::Product},
    {"STOCK_ID", nullptr, LineRead::StockId},
    {"STORE_ID", nullptr, LineRead::Empty},
    {"PD_ITEMID", nullptr, LineRead::Category},
    {"FLAG", "SAL_CODE", LineRead::Line},
    {"STD_COST", nullptr, LineRead::StandardCost},
    {"AVG_COST", nullptr, LineRead::AverageCost},
    {"MS", "MS", LineRead::Product},
    {"TAX_KIND", "TAX_KIND", LineRead::TaxKind},
    {"BAT_CODE", "BAT_CODE", LineRead::Line},
    {"V_BAR_CODE", "V_BAR_CODE", LineRead::Line},
    {"V_PDC_NO", "V_PDC_NO", LineRead::Line},
    {"PAK_QTY", "PAK_QTY", LineRead::WholeOrOne},
    {"ORG_QTY", "ORG_QTY", LineRead::WholeOrOne},
    {"ORG_PRICE", "ORG_PRICE", LineRead::Floating},
    {"rdd_price", "rdd_price", LineRead::Floating},
    {"bill_no", "billid_no", LineRead::Line},
    {"tbar_code", nullptr, LineRead::ScanCode},
    {"dis_per", "dis_per", LineRead::DecimalOrZero},
    {"dis_amt", "dis_amt", LineRead::DecimalOrZero},
    {"ttt_amt", "ttt_amt", LineRead::DecimalOrZero},
    {"ttt_amt_n", "ttt_amt_n", LineRead::DecimalOrZero},
    {"dis_share", "dis_share", LineRead::DecimalOrZero},
    {"ttt_share", "ttt_share", LineRead::DecimalOrZero},
    {"tempprodid", "TEMPPRODID", LineRead::Line},
    {"free_tax", "FREE_TAX", LineRead::ProductNumber},
    {"PUT_ID", "PUT_ID", LineRead::Product},
};

db::Value lineValue(const LineColumn& c, const FieldSource& line, const FieldSource& product,
                    const LineContext& context)
{
    const auto text = [](std::string v) { return db::Value::text(std::move(v)); };
    switch (c.read) {
    case LineRead::SaleDate:
        return text(context.saleDate);
    case LineRead::StockId:
        return text(context.stockId);
    case LineRead::ScanCode:
        return text(context.scanCode);
    case LineRead::Category:
        return text(context.category);
    case LineRead::Empty:
        return text("");
    case LineRead::Line:
        return text(line.text(c.field));
    case LineRead::LineValue:
        return text(line.valueText(c.field));
    case LineRead::Product:
        return text(product.text(c.field));
    case LineRead::ProductValue:
        return text(product.valueText(c.field));
    case LineRead::Quantity:
        return text(quantityText(line.text(c.field), line.text("SAL_CODE") == returnedItem(),
                                 context.fractionalQuantity));
    case LineRead::Price:
        return text(decimalNumberText(line.text(c.field), 0));
    case LineRead::TaxKind: {
        std::string own = line.text(c.field);
        return text(own.empty() ? product.text(c.field) : std::move(own));
    }
    case LineRead::StandardCost:
        return db::Value::floating(context.standardCost);
    case LineRead::AverageCost:
        return db::Value::floating(context.averageCost);
    case LineRead::WholeOrOne:
        return db::Value::floating(static_cast<double>(db::wholeNumberOr(trimmedText(line.text(c.field)), 1)));
    case LineRead::DecimalOrZero:
        return db::Value::floating(db::decimalOr(trimmedText(line.text(c.field)), 0));
    case LineRead::Floating:
        return db::Value::floating(line.value(c.field).toDouble());
    case LineRead::ProductNumber:
        return db::Value::floating(db::decimalOr(product.text(c.field), 0));
    }
    return text("");
}

} // namespace

LineRow lineRow(const FieldSource& line, const FieldSource& product, const LineContext& context)
{
    LineRow row;
    row.reserve(std::size(kLineColumns));
    for (const LineColumn& c : kLineColumns)
        row.emplace_back(c.column, lineValue(c, line, product, context));
    return row;
}

} // namespace qv::post
