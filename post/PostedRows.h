#pragma once

// The rows that posting writes into the ERP database, worked out from the back rows alone:
// each target's column table says, column by column, where its value comes from and how it
// is read. The builders ask no database, so what a posted row holds is known before any
// statement is written.

#include "post/FieldReading.h"

#include "db/Value.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::post {

// The fields of one row by name, as a builder reads them.
class FieldSource {
public:
    virtual ~FieldSource() = default;
    // The field's value, valid while the row is; an unknown name throws db::FieldError.
    virtual const db::Value& value(std::string_view name) const = 0;

    // The value as text, no blanks removed; null gives the empty text (fieldText).
    std::string text(std::string_view name) const { return value(name).toText(); }
    // The same, a null field throwing NullField (fieldValueText).
    std::string valueText(std::string_view name) const;
};

// The current row of a row set.
class CurrentRow : public FieldSource {
public:
    explicit CurrentRow(const db::RowSet& rows) : rows_(rows) {}
    const db::Value& value(std::string_view name) const override;

private:
    const db::RowSet& rows_;
};

// A row written out by name (names match in any letter case).
class NamedValues : public FieldSource {
public:
    NamedValues(std::initializer_list<std::pair<std::string, db::Value>> values) : values_(values) {}
    explicit NamedValues(std::vector<std::pair<std::string, db::Value>> values) : values_(std::move(values)) {}
    const db::Value& value(std::string_view name) const override;
    // Gives the field this value, adding it when the row has no such field.
    NamedValues& set(std::string_view name, db::Value value);

private:
    std::vector<std::pair<std::string, db::Value>> values_;
};

// ---- sales headers ----------------------------------------------------------------------

// One value of a header row as it goes into the insert's text: between quotes, or bare (then
// it must read as a number).
struct HeaderValue {
    std::string column;
    std::string text;
    bool quoted = true;

    bool operator==(const HeaderValue&) const = default;
};
using HeaderRow = std::vector<HeaderValue>;

// What a header row takes from outside the back row: the sale's key as posted (the date
// converted, the number trimmed) and the stock location of its machine.
struct PostedSale {
    std::string saleDate;
    std::string saleNo;
    std::string stockId;
};

// The header row for the target header table, all 45 columns in the insert's order, read
// from the back header as header posting reads it. DIS_PRICE and IC_AMT keep their fraction
// where the target takes one (12.5), else they are whole numbers (12.5 gives 0). Throws
// db::FieldError for a field the back row lacks.
HeaderRow headerRow(const FieldSource& back, const PostedSale& key, const FractionColumns& target);

// "INSERT INTO <table>(<columns>) VALUES(<values>)", quoted values with their quotes
// doubled. Throws db::SqlTextError, before anything is sent, when a bare value is not a
// number.
std::string insertStatement(const std::string& table, const HeaderRow& row);

// ---- sales lines ------------------------------------------------------------------------

// The category of a product that has none, as the databases store it.
const std::string& noCategory();

// A pack of no units: its cost per unit cannot be worked out.
class PackWithoutUnits : public db::FieldError {
public:
    explicit PackWithoutUnits(const std::string& barcode)
        : db::FieldError("PACK_QTY of pack '" + barcode + "' is 0 or null: no cost per unit")
    {
    }
};

// A line's costs per unit.
struct LineCosts {
    double standard = 0;
    double average = 0;
};

// True when a line's standard cost may come from its pack (PROD_SALE, found by the line's
// V_BAR_CODE): the product has no profit rate and the line sold packs of more than one.
bool costFromPack(const FieldSource& line, const FieldSource& product);

// The costs of a line: both from the price less the product's profit rate where it has one;
// else the product's average cost, and its standard cost unless pack (the pack row, null
// where there is none) has a standard cost, which is then divided by its units. Throws
// PackWithoutUnits for such a pack of no units, db::FieldError for a number that does not
// read.
LineCosts lineCosts(const FieldSource& line, const FieldSource& product, const FieldSource* pack);

// ---- a line's product -------------------------------------------------------------------
//
// A line's product is looked up by the line's product number (PDC_NO, trimmed); when that
// finds no row, by the fallback product code, as a product number or a barcode. The first
// row of the look-up that was made is the line's product.

// A select whose values stand in its text as "?", one mark per value.
struct KeyedSelect {
    std::string text;
    std::vector<std::string> values; // database bytes, in the order of the marks

    // The text with each mark replaced by its value between quotes (quotes doubled): the
    // statement as detail posting sends it.
    std::string literal() const;
};

// The look-up by the line's product number.
KeyedSelect productLookUp(const FieldSource& line);
// The look-up by the fallback product code, taken as it is.
KeyedSelect fallbackProductLookUp(const std::string& fallbackProduct);

// What a line takes from the way its product was found.
struct ProductChoice {
    std::string scanCode; // the line's tbar_code for its own product, its bar_code for the fallback
    std::string category; // the product's PD_ITEMID, or noCategory()

    // A line whose product has no category is not written.
    bool hasCategory() const { return category != noCategory(); }
};

// For the product found by the line's product number: a product without a category (a null
// PD_ITEMID) gives noCategory().
ProductChoice ownProduct(const FieldSource& line, const FieldSource& product);
// For the fallback product, the first row of its look-up (nullptr when it found none): its
// category must be there. Throws NullField when it is null or there is no row.
ProductChoice fallbackProduct(const FieldSource& line, const FieldSource* product);

// ---- a line's row -----------------------------------------------------------------------

using LineRow = std::vector<std::pair<const char*, db::Value>>;

// What a line row takes besides the back line and its product.
struct LineContext {
    std::string saleDate;   // the sale's date as posted
    std::string stockId;    // of the sale's machine
    std::string scanCode;   // the code the line was scanned by, as the product was resolved
    std::string category;   // the product's category
    double standardCost = 0; // per unit
    double averageCost = 0;
    bool fractionalQuantity = false; // the target's SAL_QTY takes a fraction
};

// The line row for the target detail table, all 46 columns in the order the detail posting
// sets them, from the back line and its product row. SAL_NO is the line's own (null
// throws NullField, as do a null ORD_NO, AMT or product PROD_ID). A returned item's
// quantity is negative: "-" before a quantity text without one (0 becomes -0). Throws
// db::FieldError for a field a row lacks or a number that does not read.
LineRow lineRow(const FieldSource& line, const FieldSource& product, const LineContext& context);

} // namespace qv::post
