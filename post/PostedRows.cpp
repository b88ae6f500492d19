/*
 * Works out what a posted sale holds before any statement is sent. Back rows are read by field
 * name through FieldSource, so the same rules serve a live row set (CurrentRow) and a list of
 * values held in memory (NamedValues). A header goes through a table of columns into a HeaderRow,
 * which insertStatement turns into SQL text. A line needs its product first: a look-up is built,
 * its outcome gives a scan code and a category, lineCosts gives the costs, and lineRow puts these
 * together from the context it is handed. Nothing here runs a statement.
 */
#include "post/PostedRows.h"

#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/SqlText.h"
#include "db/Text.h"

#include <cstdio>

namespace qv::post {

// For fields that must be there: a null throws NullField instead of passing on as some text.
// lineRow reads SAL_NO, ORD_NO, AMT and the product's PROD_ID this way, so a null in one of them
// means no row at all.
std::string FieldSource::valueText(std::string_view name) const
{
    const db::Value& v = value(name);
    if (v.isNull())
        throw NullField("field " + std::string(name) + " is null");
    return v.toText();
}

const db::Value& CurrentRow::value(std::string_view name) const
{
    return rows_.field(name).value();
}

// Searches in the order of insertion, ignoring case. The reference points into values_, so a later
// set of the same name changes what it shows.
const db::Value& NamedValues::value(std::string_view name) const
{
    for (const auto& [n, v] : values_)
        if (db::iequals(n, name))
            return v;
    // A name that was not set is an error, unlike a name set to a null value, which is returned as
    // null.
    throw db::FieldError("field " + std::string(name) + " not found");
}

// Keeps one entry per name regardless of case: setting "sal_no" after "SAL_NO" replaces the value
// and leaves the first spelling and position. Returns the object so that calls can be chained.
NamedValues& NamedValues::set(std::string_view name, db::Value value)
{
    for (auto& [n, v] : values_)
        if (db::iequals(n, name)) {
            v = std::move(value);
            return *this;
        }
    values_.emplace_back(std::string(name), std::move(value));
    return *this;
}

namespace {

// How a header column's value is read. Quoted unless it says bare.
enum class Read {
    SaleDate,       // the sale's date as posted
    SaleNo,         // the sale's number as posted
    StockId,        // the stock location of the sale's machine
    Empty,          // nothing: the back row has no such value
    SoldFlag,       // "銷", the flag of a posted sale
    Trimmed,        // the field's text without blanks around
    AsIs,           // the field's text as stored
    TrimmedBare,    // the field's text without blanks around, bare
    AsIsBare,       // the field's text as stored, bare
    ZeroWhenNull,   // bare: 0 for a null field, else the field's text without blanks around
    ZeroWhenEmpty,  // bare: the field's text as stored, 0 when empty
    Decimal,        // bare: the decimal number, 0 where the text does not read
    FractionTaken,  // bare: numberTextFor, by whether the target column takes a fraction
    First16Trimmed, // the first 16 bytes of the field's text, without blanks around
};

// field may be nullptr only with SaleDate, SaleNo, StockId, Empty or SoldFlag; each other Read
// hands it to the back row as a name.
struct HeaderColumn {
    const char* column; // as the insert names it
    const char* field;  // of the back header, where the value comes from one
    Read read;
};

// The target header's columns in the order of the insert, each with its source.
constexpr HeaderColumn kHeaderColumns[] = {
    {"SAL_DATE", nullptr, Read::SaleDate},
    {"SAL_NO", nullptr, Read::SaleNo},
    {"MCH_NO", "MCH_NO", Read::Trimmed},
    {"CO_NO", "CO_NO", Read::Trimmed},
    {"CO_CODE", "CO_CODE", Read::Trimmed},
    {"SAL_TIME", "SAL_TIME", Read::Trimmed},
    {"MEMBER_ID", "CST_NO", Read::Trimmed},
    {"HU_PER", "HU_PER", Read::Trimmed},
    {"CLASS_NO", "CLASS_NO", Read::Trimmed},
    {"SALES_ID", "MAN_CODE", Read::Trimmed},
    {"SAL_AMT", "SAL_AMT", Read::TrimmedBare},
    {"DISCOUNT", "DISCOUNT", Read::TrimmedBare},
    {"DIS_TTT", "DIS_TTT", Read::TrimmedBare},
    {"REL_SAL", "REL_SAL", Read::TrimmedBare},
    {"CASH", "CASH", Read::TrimmedBare},
    {"CREDIT", "VISA", Read::TrimmedBare},
    {"DISROL", "DISROL", Read::TrimmedBare},
    {"GIVE", "GIVE", Read::ZeroWhenNull},
    {"PDCSHET", "PDCSHET", Read::TrimmedBare},
    {"REL_RCV", "REL_RCV", Read::AsIsBare},
    {"CHANGE", "CHANGE", Read::AsIsBare},
    {"CREDIT_ID", "VISA_NO", Read::First16Trimmed},
    {"USE_TYPE", "USE_TYPE", Read::Trimmed},
    {"TAB_NO", "TAB_NO", Read::Trimmed},
    {"STORE_ID", nullptr, Read::Empty},
    {"STOCK_ID", nullptr, Read::StockId},
    {"FLAG", nullptr, Read::SoldFlag},
    {"I_POINT", "I_POINT", Read::ZeroWhenEmpty},
    {"U_POINT", "U_POINT", Read::ZeroWhenEmpty},
    {"CARD_ID", "CARD_ID", Read::AsIs},
    {"ICASH_GIVE", "iCash_Give", Read::ZeroWhenEmpty},
    {"VISA_MODE", "VISA_MODE", Read::AsIs},
    {"VISA_NO", "VISA_NO", Read::AsIs},
    {"CST_NO", "CST_NO", Read::AsIs},
    {"DIS_PRICE", "DIS_PRICE", Read::FractionTaken},
    {"dis_no", "DIS_NO", Read::AsIs},
    {"dis_per", "DIS_PER", Read::Decimal},
    {"MAN_SALE", "MAN_SALE", Read::AsIs},
    {"CR_FLAG", "CR_FLAG", Read::AsIs},
    {"IC_CARD", "IC_CARD", Read::AsIs},
    {"IC_AMT", "IC_AMT", Read::FractionTaken},
    {"N_RECAMT", "N_RECAMT", Read::Decimal},
    {"POINT_RATE", "POINT_RATE", Read::Decimal},
    {"POINT_CASH", "POINT_CASH", Read::Decimal},
    {"CONSUMER", "CONSUMER", Read::Decimal},
};

HeaderValue headerValue(const HeaderColumn& c, const FieldSource& back, const PostedSale& key,
                        const FractionColumns& target)
{
    // Converted once, at the first header; the flag goes into the statement as database bytes,
    // like the field texts beside it.
    static const std::string sold = db::toDatabaseText("銷");
    const auto quoted = [&](std::string text) { return HeaderValue{c.column, std::move(text), true}; };
    const auto bare = [&](std::string text) { return HeaderValue{c.column, std::move(text), false}; };
    switch (c.read) {
    case Read::SaleDate:
        return quoted(key.saleDate);
    case Read::SaleNo:
        return quoted(key.saleNo);
    case Read::StockId:
        return quoted(key.stockId);
    case Read::Empty:
        return quoted("");
    case Read::SoldFlag:
        return quoted(sold);
    case Read::Trimmed:
        return quoted(trimmedText(back.text(c.field)));
    case Read::AsIs:
        return quoted(back.text(c.field));
    case Read::TrimmedBare:
        return bare(trimmedText(back.text(c.field)));
    case Read::AsIsBare:
        return bare(back.text(c.field));
    case Read::ZeroWhenNull:
        return bare(back.value(c.field).isNull() ? std::string("0") : trimmedText(back.text(c.field)));
    case Read::ZeroWhenEmpty: {
        std::string text = back.text(c.field);
        return bare(text.empty() ? std::string("0") : std::move(text));
    }
    case Read::Decimal:
        return bare(decimalNumberText(back.text(c.field), 0));
    case Read::FractionTaken:
        // The question is put by the target's column name and the text is read by the back field's
        // name; the two can differ in this table.
        return bare(numberTextFor(target.has(c.column), back.text(c.field)));
    case Read::First16Trimmed:
        // The cut comes before the trim, so leading blanks use up part of the 16 bytes: two blanks
        // and 16 digits leave 14 digits. A shorter text is taken whole.
        return quoted(trimmedText(back.text(c.field).substr(0, 16)));
    }
    // Each Read returns above. A new one added without a case would end here and write an empty
    // quoted value.
    return quoted("");
}

} // namespace

// Values follow the order of kHeaderColumns, one for each entry. A failure in reading one field
// leaves as an exception, so no partly filled row is returned.
HeaderRow headerRow(const FieldSource& back, const PostedSale& key, const FractionColumns& target)
{
    HeaderRow row;
    row.reserve(std::size(kHeaderColumns));
    for (const HeaderColumn& c : kHeaderColumns)
        row.push_back(headerValue(c, back, key, target));
    return row;
}

// Names and values grow in the same loop, which keeps each value at the position of its column.
// Quoted SAL_NO A1 and TAB_NO O'B for table T give INSERT INTO T(SAL_NO,TAB_NO)
// VALUES('A1','O''B').
std::string insertStatement(const std::string& table, const HeaderRow& row)
{
    std::string columns, values;
    for (const HeaderValue& v : row) {
        // columns is empty only before the first value, so one separator serves both lists.
        const char* separator = columns.empty() ? "" : ",";
        columns.append(separator).append(v.column);
        if (v.quoted)
            values.append(separator).append("'").append(db::sqlQuote(v.text)).append("'");
        else
            values.append(separator).append(db::bare(v.text));
    }
    return "INSERT INTO " + table + "(" + columns + ") VALUES(" + values + ")";
}

// The marker travels as an ordinary category text and is recognised by comparison in hasCategory,
// so a product that really stores this text also counts as having none.
const std::string& noCategory()
{
    static const std::string marker = db::toDatabaseText("xyz00");
    return marker;
}

// Makes one pass over the text and never scans an inserted value again: "A = ? OR B = ?" with x?
// and y gives A = 'x?' OR B = 'y'.
std::string KeyedSelect::literal() const
{
    std::string out;
    std::size_t value = 0;
    for (const char ch : text) {
        // Once the values are used up, a further "?" is copied as it stands; values beyond the
        // last mark are not used.
        if (ch == '?' && value < values.size())
            out.append("'").append(db::sqlQuote(values[value++])).append("'");
        else
            out.push_back(ch);
    }
    return out;
}

KeyedSelect productLookUp(const FieldSource& line)
{
    return {"SELECT * FROM PRODUCT  WHERE PROD_ID = ?", {trimmedText(line.text("PDC_NO"))}};
}

// The code is given twice because each mark takes its own value.
KeyedSelect fallbackProductLookUp(const std::string& fallbackProduct)
{
    return {"SELECT * FROM PRODUCT  WHERE PROD_ID = ? OR PROD_BARCODE = ?", {fallbackProduct, fallbackProduct}};
}

// Only a null category becomes the marker; an empty PD_ITEMID is kept as an empty category, which
// hasCategory accepts.
ProductChoice ownProduct(const FieldSource& line, const FieldSource& product)
{
    const db::Value& category = product.value("PD_ITEMID");
    return {line.text("tbar_code"), category.isNull() ? noCategory() : category.toText()};
}

ProductChoice fallbackProduct(const FieldSource& line, const FieldSource* product)
{
    // The same exception type as valueText throws for a null category, so a caller can treat both
    // cases alike.
    if (!product)
        throw NullField("field PD_ITEMID is null");
    return {line.text("bar_code"), product->valueText("PD_ITEMID")};
}

namespace {

// The returned-item code of a line's SAL_CODE, as the databases store it.
const std::string& returnedItem()
{
    // lineRow compares this with SAL_CODE byte for byte, so it has to be in the database's
    // encoding.
    static const std::string code = db::toDatabaseText("退");
    return code;
}

// The quantity written: where the target column takes a fraction, the decimal number
// with default 0 as number text (1.5); else the whole number with default 0 (1.5 gives 0).
// A returned item's quantity is negative: "-" before a quantity text without one.
std::string quantityText(const std::string& sold, bool returned, bool fraction)
{
    // The sign is judged on the finished text: a returned 1.5 gives -1.5, and a returned -1.5
    // stays as it is instead of getting a second sign.
    if (fraction) {
        const std::string quantity = decimalNumberText(sold, 0);
        return returned && quantity.rfind('-', 0) != 0 ? "-" + quantity : quantity;
    }
    const std::int32_t quantity = db::wholeNumberOr(sold, 0);
    const bool negate = returned && quantity >= 0;
    // The longest result is a sign and ten digits, 11 characters and the end mark, so 16 bytes
    // hold every 32-bit quantity.
    char text[16];
    std::snprintf(text, sizeof text, "%s%d", negate ? "-" : "", static_cast<int>(quantity));
    return text;
}

} // namespace

// True when the product sets no profit and the line is sold in packs: DEF_PROFIT 0 with PAK_QTY 12
// gives true, with PAK_QTY 1 false. lineCosts repeats the test, so a pack row handed in for
// another line is ignored.
bool costFromPack(const FieldSource& line, const FieldSource& product)
{
    return db::wholeNumberOr(product.text("DEF_PROFIT"), 0) == 0 && line.value("PAK_QTY").toInt() > 1;
}

// Tries the sources in order: the profit percentage, the pack row, the product's own costs. The
// average cost comes from the product unless the percentage applies.
LineCosts lineCosts(const FieldSource& line, const FieldSource& product, const FieldSource* pack)
{
    const std::string profit = product.text("DEF_PROFIT");
    if (db::wholeNumberOr(profit, 0) != 0) {
        // The percentage is taken off the selling price: U_PRICE 200 with DEF_PROFIT 30 gives 200
        // * 70 / 100 = 140 for both costs.
        const double cost = line.value("U_PRICE").toDouble() * (100 - db::decimalOr(profit, 0)) / 100;
        return {cost, cost};
    }
    LineCosts out;
    out.average = product.value("AVG_COST").toDouble();
    // The null test on pack must stand before the reads through it. A pack without a barcode or
    // with a zero cost falls back to the product's standard cost.
    if (!costFromPack(line, product) || !pack || pack->value("SAL_BARCODE").isNull() ||
        pack->value("STD_COST").toDouble() == 0) {
        out.standard = product.value("STD_COST").toDouble();
        return out;
    }
    const double units = pack->value("PACK_QTY").toDouble();
    // Checked before the division, which would otherwise give an infinite cost. With STD_COST 240
    // and PACK_QTY 12 the unit cost is 20.
    if (units == 0)
        throw PackWithoutUnits(line.text("V_BAR_CODE"));
    out.standard = pack->value("STD_COST").toDouble() / units;
    return out;
}

LineRow lineRow(const FieldSource& line, const FieldSource& product, const LineContext& context)
{
    LineRow row;
    // Matches the 46 columns added below.
    row.reserve(46);
    const auto text = [&](const char* name, std::string v) { row.emplace_back(name, db::Value::text(std::move(v))); };
    const auto number = [&](const char* name, double v) { row.emplace_back(name, db::Value::floating(v)); };
    const auto from = [&](const char* name) { return line.text(name); };
    const auto trimmedDecimal = [&](const char* name) { return db::decimalOr(trimmedText(from(name)), 0); };
    // A text that does not read as a whole number gives 1 here, where the decimal reader above
    // gives 0.
    const auto trimmedWhole = [&](const char* name) {
        return static_cast<double>(db::wholeNumberOr(trimmedText(from(name)), 1));
    };

    text("SAL_DATE", context.saleDate);
    text("SAL_NO", line.valueText("SAL_NO"));
    text("ORD_NO", line.valueText("ORD_NO"));
    text("PROD_ID", product.valueText("PROD_ID"));
    text("CO_NAME", from("CO_NAME"));
    text("RCO_NAME", from("RCO_NAME"));
    text("SAL_QTY", quantityText(from("SAL_QTY"), from("SAL_CODE") == returnedItem(), context.fractionalQuantity));
    text("AMT", line.valueText("AMT"));
    text("U_PRICE", decimalNumberText(from("U_PRICE"), 0));
    text("PER", from("PER"));
    text("SAL_CODE", from("SAL_CODE"));
    text("V_CODE", from("V_CODE"));
    text("TASTE", from("TASTE"));
    text("TEMP_NO", from("TEMP_NO"));
    text("BAR_CODE", product.text("PROD_BARCODE"));
    // PROD_ID above is the product that was found, while this keeps the number the line carried;
    // they differ when the fallback product was used.
    text("PROD_ID2", from("PDC_NO"));
    text("PROD_NAME", product.text("PROD_NAME"));
    text("PROD_SCALE", product.text("PROD_SCALE"));
    text("UNITNAME", product.text("UNITNAME"));
    text("STOCK_QTY", product.text("STOCK_QTY"));
    text("STOCK_ID", context.stockId);
    text("STORE_ID", ""); // the back has no store identifier
    text("PD_ITEMID", context.category);
    text("FLAG", from("SAL_CODE"));
    // The costs arrive in the context, so the caller has to work them out before building the row.
    number("STD_COST", context.standardCost);
    number("AVG_COST", context.averageCost);
    text("MS", product.text("MS"));
    const std::string taxKind = from("TAX_KIND");
    // The product's tax kind is used only when the line's text is empty; a text of blanks counts
    // as the line's own.
    text("TAX_KIND", taxKind.empty() ? product.text("TAX_KIND") : taxKind);
    text("BAT_CODE", from("BAT_CODE"));
    text("V_BAR_CODE", from("V_BAR_CODE"));
    text("V_PDC_NO", from("V_PDC_NO"));
    number("PAK_QTY", trimmedWhole("PAK_QTY"));
    number("ORG_QTY", trimmedWhole("ORG_QTY"));
    number("ORG_PRICE", line.value("ORG_PRICE").toDouble());
    number("rdd_price", line.value("rdd_price").toDouble());
    text("bill_no", from("billid_no"));
    // Already chosen by the way the product was found, so it is not read from the line again here.
    text("tbar_code", context.scanCode);
    for (const char* name : {"dis_per", "dis_amt", "ttt_amt", "ttt_amt_n", "dis_share", "ttt_share"})
        number(name, trimmedDecimal(name));
    text("tempprodid", from("TEMPPRODID"));
    number("free_tax", db::decimalOr(product.text("FREE_TAX"), 0));
    text("PUT_ID", product.text("PUT_ID"));
    return row;
}

} // namespace qv::post
