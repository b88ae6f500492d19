#include "post/HeaderRow.h"

#include "db/CodePage.h"
#include "db/SqlText.h"

namespace qv::post {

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
        return bare(numberTextFor(target.has(c.column), back.text(c.field)));
    case Read::First16Trimmed:
        return quoted(trimmedText(back.text(c.field).substr(0, 16)));
    }
    return quoted("");
}

} // namespace

HeaderRow headerRow(const FieldSource& back, const PostedSale& key, const FractionColumns& target)
{
    HeaderRow row;
    row.reserve(std::size(kHeaderColumns));
    for (const HeaderColumn& c : kHeaderColumns)
        row.push_back(headerValue(c, back, key, target));
    return row;
}

BoundStatement headerInsert(const std::string& table, const HeaderRow& row)
{
    BoundStatement insert;
    insert.sql("INSERT INTO " + table + "(");
    for (const HeaderValue& v : row)
        insert.sql(&v == &row.front() ? "" : ",").sql(v.column);
    insert.sql(") VALUES(");
    for (const HeaderValue& v : row) {
        insert.sql(&v == &row.front() ? "" : ",");
        if (v.quoted)
            insert.quoted(v.text);
        else
            insert.number(v.text);
    }
    insert.sql(")");
    return insert;
}

std::string insertStatement(const std::string& table, const HeaderRow& row)
{
    return headerInsert(table, row).literal();
}

} // namespace qv::post
