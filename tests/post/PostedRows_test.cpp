// The rows posting writes, worked out from back rows written out here: no database.

#include "post/PostedRows.h"

#include "db/CodePage.h"
#include "db/Error.h"
#include "db/SqlText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using qv::db::Value;
using qv::post::FractionColumns;
using qv::post::HeaderRow;
using qv::post::LineContext;
using qv::post::LineRow;
using qv::post::NamedValues;
using qv::post::PostedSale;

namespace {

Value text(std::string t)
{
    return Value::text(std::move(t));
}

// A back header with every field the header row reads, typed as a store may type them:
// CHAR with trailing blanks, numbers as NUMERIC, text holding numbers.
NamedValues backHeader()
{
    // The values are chosen so that each way of reading shows: Value::decimal(12050, 2) is 120.50
    // and must come out as 120.5, DIS_PER holds a text that is no number, and GIVE is null while
    // U_POINT is empty. SAL_DATE, SAL_NO and the stock location are absent on purpose, as the row
    // takes them from the sale.
    return {
        {"MCH_NO", text("01  ")},         {"CO_NO", text("C1 ")},          {"CO_CODE", text("X")},
        {"SAL_TIME", text("101500")},     {"CST_NO", text(" M7 ")},        {"HU_PER", text("2")},
        {"CLASS_NO", text("A")},          {"MAN_CODE", text("S9 ")},       {"SAL_AMT", Value::decimal(12050, 2)},
        {"DISCOUNT", text(" 5 ")},        {"DIS_TTT", Value::integer(0)},  {"REL_SAL", Value::integer(115)},
        {"CASH", Value::integer(100)},    {"VISA", Value::integer(15)},    {"DISROL", Value::integer(0)},
        {"GIVE", Value()},                {"PDCSHET", Value::integer(0)},  {"REL_RCV", Value::integer(200)},
        {"CHANGE", Value::integer(85)},   {"VISA_NO", text("")},           {"USE_TYPE", text("1")},
        {"TAB_NO", text("T3 ")},          {"I_POINT", Value()},            {"U_POINT", text("")},
        {"CARD_ID", text("CARD ")},       {"iCash_Give", Value::integer(2)}, {"VISA_MODE", text("V")},
        {"DIS_PRICE", text("12.5")},      {"DIS_NO", text("D1 ")},         {"DIS_PER", text("abc")},
        {"MAN_SALE", text("N")},          {"CR_FLAG", text("0")},          {"IC_CARD", text("")},
        {"IC_AMT", Value::decimal(705, 1)}, {"N_RECAMT", text("3.50")},    {"POINT_RATE", Value::floating(0.25)},
        {"POINT_CASH", Value()},          {"CONSUMER", text(" 4 ")},
    };
}

// In order: the date as posted, the sale number as posted and the stock location, which the tests
// expect in SAL_DATE, SAL_NO and STOCK_ID.
const PostedSale kSale{"2024-03-15", "1000036", "ST01"};

// The value of one column of a header row.
qv::post::HeaderValue column(const HeaderRow& row, const std::string& name)
{
    // The match is exact, so a test must spell a column as the row does, such as dis_per but
    // DIS_PRICE.
    const auto at = std::find_if(row.begin(), row.end(), [&](const auto& v) { return v.column == name; });
    if (at == row.end())
        throw std::runtime_error("no column " + name);
    // Returned as a copy, because the tests pass rows that are temporaries and a reference would
    // outlive them.
    return *at;
}

} // namespace

// Each column's value comes from its field, read as header posting reads it: blanks around
// dropped where the column says so, defaults for null and empty numbers, and the value
// quoted or bare.
TEST(PostedRows, HeaderColumnsAreReadFromTheirFields)
{
    struct Case {
        const char* name;
        const char* field; // set to value first, unless null
        Value value;
        const char* column;
        std::string expected;
        // Whether the insert puts the value in quotes; a bare one must read as a number.
        bool quoted;
    };
    // The cut of VISA_NO comes before the trim: its first 16 bytes are the leading blank and 15
    // digits, so CREDIT_ID ends up with 15 characters and not 16. An empty text is not treated
    // alike everywhere: U_POINT turns it into 0, while GIVE does so only for null.
    const Case cases[] = {
        {"a CHAR key loses its blanks", nullptr, {}, "MCH_NO", "01", true},
        {"the customer goes to MEMBER_ID trimmed", nullptr, {}, "MEMBER_ID", "M7", true},
        {"and to CST_NO as stored", nullptr, {}, "CST_NO", " M7 ", true},
        {"the cashier is SALES_ID", nullptr, {}, "SALES_ID", "S9", true},
        {"an exact number as its shortest text", nullptr, {}, "SAL_AMT", "120.5", false},
        {"a number held as text, trimmed", nullptr, {}, "DISCOUNT", "5", false},
        {"the card amount is CREDIT", nullptr, {}, "CREDIT", "15", false},
        {"a null gift is 0", nullptr, {}, "GIVE", "0", false},
        {"a gift, trimmed", "GIVE", text(" 7 "), "GIVE", "7", false},
        {"an empty gift stays empty (and fails as a number)", "GIVE", text(""), "GIVE", "", false},
        {"a null point count is 0", nullptr, {}, "I_POINT", "0", false},
        {"an empty point count is 0", nullptr, {}, "U_POINT", "0", false},
        {"a point count as stored", "U_POINT", text("12 "), "U_POINT", "12 ", false},
        {"iCash_Give feeds ICASH_GIVE", nullptr, {}, "ICASH_GIVE", "2", false},
        {"a card number as stored", nullptr, {}, "CARD_ID", "CARD ", true},
        {"CREDIT_ID is the first 16 bytes of VISA_NO, then trimmed", "VISA_NO", text(" 4000123412341234999 "), "CREDIT_ID",
         "400012341234123", true},
        {"a short VISA_NO", "VISA_NO", text("12 "), "CREDIT_ID", "12", true},
        {"VISA_NO itself as stored", "VISA_NO", text(" 4000123412341234999 "), "VISA_NO", " 4000123412341234999 ",
         true},
        {"a rate that does not read is 0", nullptr, {}, "dis_per", "0", false},
        {"a decimal text in its shortest form", nullptr, {}, "N_RECAMT", "3.5", false},
        {"a floating number", nullptr, {}, "POINT_RATE", "0.25", false},
        {"a null decimal is 0", nullptr, {}, "POINT_CASH", "0", false},
        {"a decimal with blanks around", nullptr, {}, "CONSUMER", "4", false},
        {"the discount number as stored", nullptr, {}, "dis_no", "D1 ", true},
        {"no store identifier", nullptr, {}, "STORE_ID", "", true},
        {"the machine's stock location", nullptr, {}, "STOCK_ID", "ST01", true},
        {"the sale's date as posted", nullptr, {}, "SAL_DATE", "2024-03-15", true},
        {"the sale's number as posted", nullptr, {}, "SAL_NO", "1000036", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that a field set for one case does not reach the next.
        NamedValues back = backHeader();
        if (c.field)
            back.set(c.field, c.value);
        // The empty last argument says that no target column takes a fraction.
        const auto v = column(qv::post::headerRow(back, kSale, {}), c.column);
        EXPECT_EQ(v.text, c.expected);
        EXPECT_EQ(v.quoted, c.quoted);
    }
    // FLAG has no field in the back header. Its sign is compared in the database's encoding, which
    // need not be that of this source text, and so it stands apart from the table above.
    EXPECT_EQ(column(qv::post::headerRow(backHeader(), kSale, {}), "FLAG").text, qv::db::toDatabaseText("銷"));
}

// DIS_PRICE and IC_AMT keep their fraction only where the target column takes one.
TEST(PostedRows, HeaderAmountsKeepTheirFractionWhereTheTargetTakesOne)
{
    struct Case {
        const char* name;
        FractionColumns target;
        const char* disPrice;
        const char* icAmt;
    };
    // An amount with a fraction is not rounded for a whole-number column but becomes 0: 12.5 gives
    // 0, not 12 or 13. The second case spells ic_amt in small letters to show that the target's
    // column names match in either case.
    const Case cases[] = {
        {"whole-number columns", {}, "0", "0"},
        {"both take a fraction", {{"DIS_PRICE", "ic_amt"}}, "12.5", "70.5"},
        {"only IC_AMT does", {{"IC_AMT"}}, "0", "70.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HeaderRow row = qv::post::headerRow(backHeader(), kSale, c.target);
        EXPECT_EQ(column(row, "DIS_PRICE").text, c.disPrice);
        EXPECT_EQ(column(row, "IC_AMT").text, c.icAmt);
    }
    // The counterpart to the zeros above: with the same whole-number target a text of 12 passes
    // unchanged, so it is the fraction that makes the value 0, not the column.
    NamedValues whole = backHeader();
    whole.set("DIS_PRICE", text("12"));
    EXPECT_EQ(column(qv::post::headerRow(whole, kSale, {}), "DIS_PRICE").text, "12");
}

// The insert names the 45 columns in their order and writes each value as its column says;
// a quote inside a value is doubled, and a bare value that is no number stops the insert
// before anything is sent.
TEST(PostedRows, HeaderInsertStatement)
{
    // The quote goes into CARD_ID, a quoted column, and must appear doubled as 'O''Neil' in the
    // statement.
    NamedValues back = backHeader();
    back.set("CARD_ID", text("O'Neil"));
    const std::string sql = qv::post::insertStatement("POS_MASTER", qv::post::headerRow(back, kSale, {}));
    // The whole text is compared, so a column moved, added or quoted differently shows here. With
    // no fraction columns given, DIS_PRICE and IC_AMT are both written as 0, and the empty VISA_NO
    // gives two empty texts, in CREDIT_ID and in VISA_NO.
    EXPECT_EQ(sql, "INSERT INTO POS_MASTER(SAL_DATE,SAL_NO,MCH_NO,CO_NO,CO_CODE,SAL_TIME,MEMBER_ID,HU_PER,CLASS_NO,"
                   "SALES_ID,SAL_AMT,DISCOUNT,DIS_TTT,REL_SAL,CASH,CREDIT,DISROL,GIVE,PDCSHET,REL_RCV,CHANGE,"
                   "CREDIT_ID,USE_TYPE,TAB_NO,STORE_ID,STOCK_ID,FLAG,I_POINT,U_POINT,CARD_ID,ICASH_GIVE,VISA_MODE,"
                   "VISA_NO,CST_NO,DIS_PRICE,dis_no,dis_per,MAN_SALE,CR_FLAG,IC_CARD,IC_AMT,N_RECAMT,POINT_RATE,"
                   "POINT_CASH,CONSUMER) VALUES('2024-03-15','1000036','01','C1','X','101500','M7','2','A','S9',"
                   "120.5,5,0,115,100,15,0,0,0,200,85,'','1','T3','','ST01','" +
                       qv::db::toDatabaseText("銷") +
                       "',0,0,'O''Neil',2,'V','',' M7 ',0,'D1 ',0,'N','0','',0,3.5,0.25,0,4)");

    struct Bad {
        const char* field;
        const char* value;
    };
    // These columns are written without quotes, so their text would become part of the statement
    // itself: 1,2 would count as two values and shift the columns after it. The check is made
    // while the text is built, which is why no database is needed to see it fail.
    for (const Bad& b : {Bad{"SAL_AMT", "12a"}, Bad{"CASH", "1); DROP TABLE X; --"}, Bad{"U_POINT", "1,2"}}) {
        SCOPED_TRACE(b.field);
        back.set(b.field, text(b.value));
        EXPECT_THROW(qv::post::insertStatement("POS_MASTER", qv::post::headerRow(back, kSale, {})),
                     qv::db::SqlTextError);
        // Without a fresh header the bad value of one pass would stay in the next, which would
        // then throw whatever its own field held.
        back = backHeader();
    }
}

TEST(PostedRows, AHeaderWithoutAFieldItReadsFails)
{
    const NamedValues partial{{"MCH_NO", text("01")}};
    // A field that is absent differs from one that is null: a null GIVE is posted as 0, but a
    // header lacking the field altogether throws.
    EXPECT_THROW(qv::post::headerRow(partial, kSale, {}), qv::db::FieldError);
}

namespace {

// A line whose empty and null fields call up the defaults: TAX_KIND is empty so that the product's
// is used, PAK_QTY is empty and counts as 1, and ttt_amt holds a text that does not read and
// becomes 0. The scan codes tbar_code and bar_code are left out; the test that needs them sets
// them.
NamedValues backLine()
{
    return {
        {"SAL_NO", text("1000036 ")}, {"ORD_NO", text("1")},       {"CO_NAME", text("co")},
        {"RCO_NAME", text("rco")},    {"SAL_QTY", text("3")},      {"AMT", Value::integer(90)},
        {"U_PRICE", text("30.00")},   {"PER", text("")},           {"SAL_CODE", text("")},
        {"V_CODE", text("v")},        {"TASTE", text("")},         {"TEMP_NO", text("")},
        {"PDC_NO", text("4711 ")},    {"TAX_KIND", text("")},      {"BAT_CODE", text("")},
        {"V_BAR_CODE", text("")},     {"V_PDC_NO", text("")},      {"PAK_QTY", text("")},
        {"ORG_QTY", text(" 2 ")},     {"ORG_PRICE", text("31.5")}, {"rdd_price", Value()},
        {"billid_no", text("B1")},    {"dis_per", text(" 10 ")},   {"dis_amt", Value::integer(3)},
        {"ttt_amt", text("x")},       {"ttt_amt_n", Value()},      {"dis_share", text("0.5")},
        {"ttt_share", text("")},      {"TEMPPRODID", text("tp")},
    };
}

// PROD_ID has no trailing blank while the line's PDC_NO has one, which tells the two apart in
// PROD_ID and PROD_ID2 of the row. Costs, DEF_PROFIT and PD_ITEMID are missing, because the row
// takes its costs and category from the context; tests of those choices add them.
NamedValues product()
{
    return {
        {"PROD_ID", text("4711")},    {"PROD_BARCODE", text("471100")}, {"PROD_NAME", text("tea")},
        {"PROD_SCALE", text("1L")},   {"UNITNAME", text("btl")},        {"STOCK_QTY", Value::integer(5)},
        {"MS", text("m")},            {"TAX_KIND", text("1")},          {"FREE_TAX", text("0.05")},
        {"PUT_ID", text("P")},
    };
}

// The values a caller works out before the row is built: costs, scan code and category. They are
// set directly here, so a failure in the row tests does not come from the product look-up or the
// cost rules.
LineContext lineContext()
{
    LineContext c;
    c.saleDate = "2024-03-15";
    c.stockId = "ST01";
    c.scanCode = "471100";
    c.category = "C7";
    c.standardCost = 12.5;
    c.averageCost = 11.25;
    return c;
}

// Looks a column up by its exact spelling and returns a copy, so it can be used on a row that is a
// temporary. A misspelled name throws instead of passing as a null value.
Value lineValue(const LineRow& row, const std::string& name)
{
    for (const auto& [n, v] : row)
        if (n == name)
            return v;
    throw std::runtime_error("no column " + name);
}

} // namespace

// The quantity of a line: a whole number unless the target column takes a fraction, and
// negative for a returned item.
TEST(PostedRows, LineQuantity)
{
    // The return sign in the database's encoding, as SAL_CODE of a stored line would hold it.
    const std::string returned = qv::db::toDatabaseText("退");
    struct Case {
        const char* sold;
        std::string code;
        bool fraction;
        const char* expected;
    };
    // The quantity is read first and the sign applied after: 1.5 and x do not read as whole
    // numbers and give 0, which for a return becomes the text -0. A return that is already
    // negative stays so, -2 giving -2 and not 2. With a fraction allowed, 2.50 is shortened to
    // 2.5.
    const Case cases[] = {
        {"3", "", false, "3"},        {"3", returned, false, "-3"},   {"0", returned, false, "-0"},
        {"-2", returned, false, "-2"}, {"1.5", "", false, "0"},       {"4", "", false, "4"},
        {"x", returned, false, "-0"},  {"1.5", returned, true, "-1.5"}, {"-1.5", returned, true, "-1.5"},
        {"2.50", "", true, "2.5"},     {"x", "", true, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sold) + (c.code.empty() ? "" : " returned") + (c.fraction ? " fraction" : ""));
        NamedValues line = backLine();
        line.set("SAL_QTY", text(c.sold)).set("SAL_CODE", text(c.code));
        LineContext context = lineContext();
        context.fractionalQuantity = c.fraction;
        // The expected value is a text, so the quantity enters the row as text even where it is a
        // number.
        EXPECT_EQ(lineValue(qv::post::lineRow(line, product(), context), "SAL_QTY"), text(c.expected));
    }
}

// The other columns: from the line, from its product, or from the context, with the
// defaults of detail posting.
TEST(PostedRows, LineColumnsComeFromTheLineItsProductAndTheSale)
{
    const LineRow row = qv::post::lineRow(backLine(), product(), lineContext());
    // Guards the columns that the table below does not name: one added or dropped changes the
    // size.
    EXPECT_EQ(row.size(), 46u);
    struct Case {
        const char* column;
        Value expected;
    };
    // The kind of each value counts too. AMT and U_PRICE are expected as texts, 30.00 shortened to
    // 30, while the pack, discount and cost columns are floating numbers. An empty PAK_QTY gives
    // 1, but empty, null or unreadable amounts in the ttt and rdd_price columns give 0.
    const Case cases[] = {
        {"SAL_DATE", text("2024-03-15")},  {"SAL_NO", text("1000036 ")},  {"PROD_ID", text("4711")},
        {"AMT", text("90")},               {"U_PRICE", text("30")},       {"PROD_ID2", text("4711 ")},
        {"BAR_CODE", text("471100")},      {"STOCK_QTY", text("5")},      {"STOCK_ID", text("ST01")},
        {"STORE_ID", text("")},            {"PD_ITEMID", text("C7")},     {"FLAG", text("")},
        {"STD_COST", Value::floating(12.5)}, {"AVG_COST", Value::floating(11.25)},
        {"TAX_KIND", text("1")},           {"PAK_QTY", Value::floating(1)}, {"ORG_QTY", Value::floating(2)},
        {"ORG_PRICE", Value::floating(31.5)}, {"rdd_price", Value::floating(0)}, {"bill_no", text("B1")},
        {"tbar_code", text("471100")},     {"dis_per", Value::floating(10)}, {"dis_amt", Value::floating(3)},
        {"ttt_amt", Value::floating(0)},   {"ttt_amt_n", Value::floating(0)}, {"dis_share", Value::floating(0.5)},
        {"ttt_share", Value::floating(0)}, {"tempprodid", text("tp")},    {"free_tax", Value::floating(0.05)},
        {"PUT_ID", text("P")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(lineValue(row, c.column), c.expected);
    }
    NamedValues ownTax = backLine();
    // A tax kind of the line's own wins over the product's 1; the product's is used above only
    // because the line's was empty.
    ownTax.set("TAX_KIND", text("2"));
    EXPECT_EQ(lineValue(qv::post::lineRow(ownTax, product(), lineContext()), "TAX_KIND"), text("2"));
}

// A line without one of the values it cannot do without, or with a price that does not
// read, has no row.
TEST(PostedRows, ALineWithoutItsValuesFails)
{
    struct Case {
        const char* field;
        Value value;
        bool ofProduct;
    };
    // Null is enough to fail the first four, though the fields are there. ORG_PRICE is stricter
    // than the discount amounts: abc throws here, where an unreadable ttt_amt quietly becomes 0.
    const Case cases[] = {
        {"SAL_NO", Value(), false},       {"ORD_NO", Value(), false}, {"AMT", Value(), false},
        {"PROD_ID", Value(), true},       {"ORG_PRICE", text("abc"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        NamedValues line = backLine();
        NamedValues prod = product();
        (c.ofProduct ? prod : line).set(c.field, c.value);
        EXPECT_THROW(qv::post::lineRow(line, prod, lineContext()), qv::db::FieldError);
    }
}

// A line's costs: from the profit rate, else from the product, or per unit from its pack.
TEST(PostedRows, LineCosts)
{
    struct Case {
        const char* name;
        const char* profit;
        const char* packs;     // PAK_QTY of the line
        const char* packCost;  // nullptr: no pack row
        const char* packUnits;
        bool fromPack;
        double standard;
        double average;
    };
    // A rate of 20 on a price of 30 gives 30 less 20 percent, 24, for both costs, and the pack is
    // not asked although the line has six to a pack. Without a rate, a pack costing 60 with 6
    // units gives a standard cost of 10; the average stays the product's 11. A pack cost of 0
    // falls back to the product's 12.5.
    const Case cases[] = {
        {"a profit rate prices both from the line", "20", "6", "60", "6", false, 24, 24},
        {"a profit rate that does not read is none", "abc", "1", nullptr, nullptr, false, 12.5, 11},
        {"single items cost what the product says", "0", "1", "60", "6", false, 12.5, 11},
        {"a pack's cost per unit", "", "6", "60", "6", true, 10, 11},
        {"a pack without a cost", "", "6", "0", "6", true, 12.5, 11},
        {"no pack row", "", "6", nullptr, nullptr, true, 12.5, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedValues line = backLine();
        line.set("U_PRICE", text("30")).set("PAK_QTY", text(c.packs));
        NamedValues prod = product();
        prod.set("DEF_PROFIT", text(c.profit)).set("STD_COST", text("12.5")).set("AVG_COST", Value::integer(11));
        // A missing pack row is passed as a row of nulls, not as a null pointer, so the cost rules
        // have to recognise it by its empty fields.
        NamedValues pack{{"SAL_BARCODE", c.packCost ? text("P6") : Value()},
                         {"STD_COST", c.packCost ? text(c.packCost) : Value()},
                         {"PACK_QTY", c.packUnits ? text(c.packUnits) : Value()}};
        // The answer decides whether a pack is handed over at all. It is false when a rate applies
        // or the line holds single items, and the null pointer below must then do no harm.
        EXPECT_EQ(qv::post::costFromPack(line, prod), c.fromPack);
        const qv::post::LineCosts costs = qv::post::lineCosts(line, prod, c.fromPack ? &pack : nullptr);
        // The comparison allows for rounding in the last places, which a percentage worked out in
        // floating point can leave.
        EXPECT_DOUBLE_EQ(costs.standard, c.standard);
        EXPECT_DOUBLE_EQ(costs.average, c.average);
    }
    NamedValues line = backLine();
    line.set("PAK_QTY", text("6"));
    NamedValues prod = product();
    prod.set("DEF_PROFIT", text("")).set("STD_COST", text("12.5")).set("AVG_COST", Value::integer(11));
    // A cost of 60 over 0 units has no price per unit. Unlike a pack cost of 0, this does not fall
    // back to the product's cost but throws, and the empty DEF_PROFIT is needed to get as far as
    // the pack.
    const NamedValues noUnits{{"SAL_BARCODE", text("P6")}, {"STD_COST", text("60")}, {"PACK_QTY", text("0")}};
    EXPECT_THROW(qv::post::lineCosts(line, prod, &noUnits), qv::post::PackWithoutUnits);
}

// The look-ups of a line's product as detail posting sends them, and with their marks as a
// prepared statement takes them: the product number trimmed, the fallback code as it is, a
// quote in a value doubled, and a mark inside a value left a value.
TEST(PostedRows, ProductLookUps)
{
    struct Case {
        const char* name;
        bool fallback;
        const char* value; // PDC_NO of the line, or the fallback code
        const char* marked;
        std::vector<std::string> values;
        const char* literal;
    };
    // The two blanks before WHERE belong to the expected text.
    const char* byNumber = "SELECT * FROM PRODUCT  WHERE PROD_ID = ?";
    const char* byFallback = "SELECT * FROM PRODUCT  WHERE PROD_ID = ? OR PROD_BARCODE = ?";
    // The fallback look-up has two marks and so carries its code twice, in the order of the marks.
    // For 2?9' the literal form must not take the question mark inside the first value for the
    // second mark. Values keep a single quote, as in O'K; only the literal form doubles it.
    const Case cases[] = {
        {"a product number", false, " 4711 ", byNumber, {"4711"}, "SELECT * FROM PRODUCT  WHERE PROD_ID = '4711'"},
        {"a quote in the number", false, "O'K", byNumber, {"O'K"}, "SELECT * FROM PRODUCT  WHERE PROD_ID = 'O''K'"},
        {"the fallback code", true, "2999", byFallback, {"2999", "2999"},
         "SELECT * FROM PRODUCT  WHERE PROD_ID = '2999' OR PROD_BARCODE = '2999'"},
        {"the fallback code keeps its blanks", true, " 29 ", byFallback, {" 29 ", " 29 "},
         "SELECT * FROM PRODUCT  WHERE PROD_ID = ' 29 ' OR PROD_BARCODE = ' 29 '"},
        {"a mark in the fallback code", true, "2?9'", byFallback, {"2?9'", "2?9'"},
         "SELECT * FROM PRODUCT  WHERE PROD_ID = '2?9''' OR PROD_BARCODE = '2?9'''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedValues line = backLine();
        line.set("PDC_NO", text(c.value));
        // The fallback look-up takes the code itself and not the line, so PDC_NO has no part in
        // those cases.
        const qv::post::KeyedSelect look =
            c.fallback ? qv::post::fallbackProductLookUp(c.value) : qv::post::productLookUp(line);
        EXPECT_EQ(look.text, c.marked);
        EXPECT_EQ(look.values, c.values);
        EXPECT_EQ(look.literal(), c.literal);
    }
}

// What a line takes from its product: the code it was scanned by depends on which look-up
// found the product; a product of its own without a category gives the no-category marker
// (the line is then not written), the fallback product must have one. A category is taken
// as stored, blanks and all.
TEST(PostedRows, ALineTakesItsScanCodeAndCategoryFromHowItsProductWasFound)
{
    const std::string marker = qv::post::noCategory();
    struct Case {
        const char* name;
        bool fallback;
        bool found; // the look-up gave a row
        Value category;
        const char* scanCode; // nullptr: the choice throws NullField
        std::string expected;
        bool hasCategory;
    };
    // The scan code shows which look-up won: T123 is the line's tbar_code, for its own product,
    // and B456 its bar_code, for the fallback. A category stored as the marker text itself also
    // counts as none, and a numeric one is turned into text, 7 becoming "7".
    const Case cases[] = {
        {"its own product", false, true, text("C7"), "T123", "C7", true},
        {"a CHAR category keeps its blanks", false, true, text("C7   "), "T123", "C7   ", true},
        {"a number category", false, true, Value::integer(7), "T123", "7", true},
        {"its own product without a category", false, true, Value(), "T123", marker, false},
        {"its own product whose category is the marker", false, true, text(marker), "T123", marker, false},
        {"the fallback product", true, true, text("C9"), "B456", "C9", true},
        {"the fallback product without a category", true, true, Value(), nullptr, "", false},
        {"no fallback product", true, false, text("C9"), nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedValues line = backLine();
        line.set("tbar_code", text("T123")).set("bar_code", text("B456"));
        NamedValues prod = product();
        prod.set("PD_ITEMID", c.category);
        if (!c.scanCode) {
            // The fallback is passed as a pointer because its look-up may give no row; that null
            // pointer and a null category end in the same exception.
            EXPECT_THROW(qv::post::fallbackProduct(line, c.found ? &prod : nullptr), qv::post::NullField);
            continue;
        }
        // A line's own product is passed by reference, so it must have been found before this
        // choice is made.
        const qv::post::ProductChoice choice =
            c.fallback ? qv::post::fallbackProduct(line, &prod) : qv::post::ownProduct(line, prod);
        EXPECT_EQ(choice.scanCode, c.scanCode);
        EXPECT_EQ(choice.category, c.expected);
        EXPECT_EQ(choice.hasCategory(), c.hasCategory);
    }
}
