/*
 * Posts sales from the back database into the ERP and checks the detail rows that come out: which
 * product a line resolves to, its costs and quantities, and what happens when a line or a later
 * step fails. Each test adds ERP master data and back rows, does a whole posting run, and then
 * reads POS_SUB, the log and, where it matters, the sale's mark. Two kinds of failure are kept
 * apart: a line left out for its own values still lets the sale be marked done, while a missing
 * fallback product fails the sale. Rows are set up before the run, since the run reads them from
 * the databases.
 */
#include "post/StageSupport.h"

#include "db/CodePage.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::big5;
using qv::test::ErpTypes;
using qv::test::kFrameRest;
using qv::test::kFrameStart;
using qv::test::PostingStore;

// Each source line of one sale, the product it resolves to and the values written.
TEST(DetailPosting, ProductsCostsAndQuantitiesAsTheRulesSay)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        // The product's own costs, 40 and 41, differ from each other and from anything a 12.5
        // percent profit on the price of 30 would give, so the result shows which rule was used.
        store.erp.exec(
            "INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PD_ITEMID, PROD_NAME, DEF_PROFIT, STD_COST, AVG_COST, "
            "TAX_KIND, STOCK_QTY) VALUES ('P125', 'P125', 'C01', 'x', 12.5, 40, 41, '3', 5)");
        // Has costs but no category, so the category is the only reason its line can be left out.
        store.erp.exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PD_ITEMID, STD_COST, AVG_COST) VALUES "
                       "('NOCAT', 'NOCAT', NULL, 1, 1)");
        // A pack cost of 0 counts as no cost: the line keeps the product's own cost and does not
        // become 0 / 6 = 0.
        store.erp.exec("INSERT INTO PROD_SALE (SAL_BARCODE, STD_COST, PACK_QTY) VALUES ('ZEROCOST', 0, 6)");
        // A pack of 0 units gives nothing to divide the cost of 60 by, so the line is reported and
        // left out.
        store.erp.exec("INSERT INTO PROD_SALE (SAL_BARCODE, STD_COST, PACK_QTY) VALUES ('NOUNITS', 60, 0)");
        struct Case {
            const char* what;
            test::Literals line; // over the default line (4710012, qty 2, price 30)
            // Expected columns of the written line; none when the line is not written.
            std::vector<std::pair<const char*, std::string>> written;
        };
        // Rows are read back in the database's encoding, so the expected texts are converted to it
        // before they are compared.
        const std::string sold = db::toDatabaseText("銷");
        const std::string returned = db::toDatabaseText("退");
        // With a profit rate of 30 and a price of 100, both costs become 100 - 30 = 70; a rate
        // with a fraction is ignored and the product's costs stay. A returned quantity ends up
        // negative whichever sign it came with: 2 and -2 both give -2. TTT_AMT 'x' is no number
        // and gives 0. An empty list of columns means that the line must not be written.
        const Case cases[] = {
            {"a plain product",
             {},
             {{"PROD_ID", "4710012"},
              {"PROD_ID2", "4710012"},
              {"PD_ITEMID", "A01"},
              {"STD_COST", "11"},
              {"AVG_COST", "12"},
              {"SAL_QTY", "2"},
              {"FLAG", sold},
              {"SAL_CODE", sold},
              {"TAX_KIND", "1"},
              {"BAR_CODE", "4710012"},
              {"STOCK_ID", "W01"},
              {"STORE_ID", ""},
              {"U_PRICE", "30"},
              {"AMT", "60"},
              {"PAK_QTY", "1"},
              {"ORG_QTY", "2"},
              {"ORG_PRICE", "0"},
              {"PROD_NAME", db::toDatabaseText("功夫茶")}}},
            {"blanks around the product number",
             {{"PDC_NO", "' 4710012 '"}, {"TBAR_CODE", "'T1'"}},
             {{"PROD_ID", "4710012"}, {"PROD_ID2", " 4710012 "}, {"TBAR_CODE", "T1"}}},
            {"a profit rate of 30",
             {{"PDC_NO", "'4710018'"}, {"U_PRICE", "'100'"}},
             {{"STD_COST", "70"}, {"AVG_COST", "70"}, {"U_PRICE", "100"}}},
            {"a profit rate of 12.5 is none",
             {{"PDC_NO", "'P125'"}, {"TAX_KIND", "''"}},
             {{"STD_COST", "40"}, {"AVG_COST", "41"}, {"TAX_KIND", "3"}}},
            {"six units of a pack",
             {{"PDC_NO", "'4710015'"}, {"PAK_QTY", "'6'"}, {"V_BAR_CODE", "'4710015006'"}},
             {{"STD_COST", "10"}, {"AVG_COST", "10"}, {"PAK_QTY", "6"}}},
            {"a pack that costs 0",
             {{"PDC_NO", "'4710015'"}, {"PAK_QTY", "' 6 '"}, {"V_BAR_CODE", "'ZEROCOST'"}},
             {{"STD_COST", "9"}, {"PAK_QTY", "6"}}},
            {"a pack missing from the pack table",
             {{"PAK_QTY", "'6'"}, {"V_BAR_CODE", "'NONE'"}},
             {{"STD_COST", "11"}}},
            {"a returned item",
             {{"SAL_CODE", big5("退")}},
             {{"SAL_QTY", "-2"}, {"FLAG", returned}, {"SAL_CODE", returned}}},
            {"a returned item already negative", {{"SAL_CODE", big5("退")}, {"SAL_QTY", "'-2'"}}, {{"SAL_QTY", "-2"}}},
            // POS_SUB's SAL_QTY takes a fraction (NUMERIC(12,3), DOUBLE PRECISION).
            {"a quantity that is no whole number", {{"SAL_QTY", "'1.5'"}}, {{"SAL_QTY", "1.5"}}},
            {"a returned quantity that is no whole number",
             {{"SAL_CODE", big5("退")}, {"SAL_QTY", "'1.5'"}},
             {{"SAL_QTY", "-1.5"}}},
            {"its own tax kind", {{"TAX_KIND", "'2'"}}, {{"TAX_KIND", "2"}}},
            {"text numbers, trimmed",
             {{"DIS_PER", "' 2.5 '"}, {"TTT_AMT", "'x'"}, {"ORG_QTY", "' 3 '"}},
             {{"DIS_PER", "2.5"}, {"TTT_AMT", "0"}, {"ORG_QTY", "3"}}},
            {"a product missing from PRODUCT",
             {{"PDC_NO", "'4719901'"}, {"BAR_CODE", "'B4719901'"}},
             {{"PROD_ID", "2999"},
              {"PROD_ID2", "4719901"},
              {"TBAR_CODE", "B4719901"},
              {"PD_ITEMID", "Z99"},
              {"PROD_NAME", db::toDatabaseText("暫用商品")}}},
            {"a product without category", {{"PDC_NO", "'NOCAT'"}}, {}},
            {"a pack of no units", {{"PAK_QTY", "'6'"}, {"V_BAR_CODE", "'NOUNITS'"}}, {}},
            {"a null row number", {{"ORD_NO", "NULL"}}, {}},
            {"a null amount", {{"AMT", "NULL"}}, {}},
        };
        // Both loops count the cases in the same order, so the number ties a written row back to
        // its case.
        int n = 0;
        for (const Case& c : cases) {
            char ord[8];
            std::snprintf(ord, sizeof ord, "%03d", ++n);
            test::Literals line = {{"ORD_NO", std::string("'") + ord + "'"}};
            // The case's values come after the generated ORD_NO, so the case with a null row
            // number can replace it.
            line.insert(line.end(), c.line.begin(), c.line.end());
            store.addLine("POS_MAST", "00012", line);
        }
        // All the cases are lines of this one sale, so a line that fails is also shown not to stop
        // those after it.
        store.addHeader("POS_MAIN", "00012");
        store.run();
        // The failure line names the product's PROD_ID as read: a CHAR(20) keeps its blanks.
        const std::string failed =
            "2024/03/1500012__4710012" + std::string(types == ErpTypes::Typed ? 13 : 0, ' ') + "_detail error!\n";
        // Four lines are left out: NOCAT with its own message, then the pack of no units, the null
        // row number and the null amount, which share one text because all three use product
        // 4710012. The product missing from PRODUCT is reported too, but its line is written under
        // the fallback product.
        EXPECT_EQ(store.log(), std::string(kFrameStart) + "113/03/15 00012 4719901商品不存在商品檔中..!!\n" +
                                   "2024/03/1500012__NOCAT_分類未設置!\n" + failed + failed + failed + kFrameRest);
        // Lines left out for their own values do not hold the sale back.
        EXPECT_EQ(store.backScalar("SELECT TRAN_CODE FROM POS_MAIN"), "True");
        // Starts again at 001 to match the numbers given out above.
        n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            char ord[8];
            std::snprintf(ord, sizeof ord, "%03d", ++n);
            // Compared as an integer, so the row is found whether the column keeps '001', pads it
            // or stores 1.
            auto rows = store.erpRows(std::string("SELECT * FROM POS_SUB WHERE CAST(ORD_NO AS INTEGER) = ") + ord);
            // For a case that expects no columns, this is the whole check: no row may carry its
            // number.
            ASSERT_EQ(rows.size(), c.written.empty() ? 0u : 1u);
            // The column types decide how a value reads back, so the comparison is told which set
            // is in use.
            for (const auto& [column, expected] : c.written)
                EXPECT_PRED3(test::stored, types, rows[0][column], expected) << column;
        }
    }
}

TEST(DetailPosting, TheFallbackProductIsFoundByItsNumberOrBarCode)
{
    struct Case {
        const char* fallback;
        const char* lines; // the sale's lines after the run
        const char* log;
    };
    // "B-2999" is only the bar code of X2999, yet the line is written with the PROD_ID X2999.
    // "9999" matches neither a number nor a bar code.
    const Case cases[] = {
        {"B-2999", "001:4710012,002:X2999", "113/03/15 00012 4719901商品不存在商品檔中..!!\n"},
        // No product has the code: the sale fails after its first line and is posted again.
        {"9999", "001:4710012", "113/03/15 00012 4719901商品不存在商品檔中..!!\n2024/03/1500012!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallback);
        PostingStore store;
        store.erp.exec(
            "INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PD_ITEMID, STOCK_QTY) VALUES ('X2999', 'B-2999', 'Z', 1)");
        // Must be set before the run, which looks the product up when it meets a line whose
        // product is unknown.
        store.state.fallbackProduct = c.fallback;
        store.addHeader("POS_MAIN", "00012");
        store.addLine("POS_MAST", "00012");
        // The unknown product stands in the middle, so the lines before and after it show where
        // posting stopped.
        store.addLine("POS_MAST", "00012", {{"ORD_NO", "'002'"}, {"PDC_NO", "'4719901'"}});
        store.addLine("POS_MAST", "00012", {{"ORD_NO", "'003'"}});
        store.run();
        EXPECT_EQ(store.log(), std::string(kFrameStart) + c.log + kFrameRest);
        // Reads the first two rows only. In the failing case a single entry, 001, proves that
        // neither 002 nor 003 was written.
        EXPECT_EQ(store.erpScalar("SELECT LIST(ORD_NO || ':' || PROD_ID) FROM (SELECT * FROM POS_SUB ORDER BY ORD_NO "
                                  "ROWS 2)"),
                  c.lines);
    }
}

TEST(DetailPosting, ASaleWithoutLinesLosesItsOldLines)
{
    PostingStore store;
    // Both old lines have the same date and row number, so only the sale number tells which one
    // may be removed.
    store.erp.exec("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO) VALUES ('2024/03/15', '00012', '001')");
    store.erp.exec("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO) VALUES ('2024/03/15', '00013', '001')");
    store.addHeader("POS_MAIN", "00012");
    store.run();
    // The old line of 00012 goes although there is no new one to replace it.
    EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM POS_SUB"), "00013");
    // A sale without lines still gets its header.
    EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER"), "1");
}

// A product without a stock quantity: its empty text goes into the number column as null,
// also when the same insert, prepared once, has bound a number there for the line before.
TEST(DetailPosting, AnEmptyTextIntoANumberColumnStoresNull)
{
    PostingStore store;
    store.erp.exec("INSERT INTO PRODUCT (PROD_ID, PROD_BARCODE, PD_ITEMID) VALUES ('BARE', 'BARE', 'Z')");
    store.addHeader("POS_MAIN", "00012");
    // This line comes first and binds a stock quantity of 100; the BARE line then uses the same
    // prepared insert with nothing to put there.
    store.addLine("POS_MAST", "00012");
    store.addLine("POS_MAST", "00012", {{"ORD_NO", "'002'"}, {"PDC_NO", "'BARE'"}});
    store.run();
    EXPECT_EQ(store.log().find("error"), std::string::npos) << store.log();
    // Null is shown as -1, which sets it apart from a stored 0. A value left over from the first
    // line would read 002:100.000.
    EXPECT_EQ(store.erpScalar("SELECT LIST(ORD_NO || ':' || COALESCE(STOCK_QTY, -1)) FROM (SELECT * FROM POS_SUB "
                              "ORDER BY ORD_NO)"),
              "001:100.000,002:-1.000");
}

// A store whose ERP user may not update POS_COST: setting the sale's costs back to waiting
// fails once its lines are written. That is reported, and the sale stays posted with its
// lines and is marked done.
TEST(DetailPosting, AFailedCostRequeueIsReportedAndTheSaleStaysPosted)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "00012");
        store.addLine("POS_MAST", "00012");
        store.addLine("POS_MAST", "00012", {{"ORD_NO", "'002'"}});
        // A trigger on update fires for each row changed, so without a cost row for this sale the
        // requeue would change nothing and could not fail.
        test::insertRow(store.erp, "POS_COST",
                        {{"SAL_DATE", "'2024/03/15'"},
                         {"SAL_NO", "'00012'"},
                         {"ORD_NO", "1"},
                         {"PROD_ID", "'4710012'"},
                         {"P_COST", "7"},
                         {"TRN_CODE", "'Y'"}});
        store.erp.exec("CREATE EXCEPTION NOT_OURS 'POS_COST is not ours to update'");
        // Refuses each update of a cost row, while reading and inserting still work, so posting
        // runs normally up to the requeue.
        store.erp.exec("CREATE TRIGGER COST_LOCKED FOR POS_COST BEFORE UPDATE AS BEGIN EXCEPTION NOT_OURS; END");
        const test::Diagnosed d = test::diagnosed(store, test::runOn(store));
        // The failure adds one line to the log, and the rest of the run follows as usual.
        EXPECT_EQ(d.log, std::string(kFrameStart) + "2024/03/1500012 成本重新套用失敗..!\n" + kFrameRest);
        // Nothing escapes from the run; the database's own reason goes to standard error, where
        // the exception's name is looked for.
        EXPECT_EQ(d.failure, "");
        EXPECT_NE(d.err.find("NOT_OURS"), std::string::npos) << d.err;
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER"), "1");
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB"), "2");
        // The mark keeps the sale from being posted again on the next run, although its costs were
        // not requeued.
        EXPECT_EQ(store.backScalar("SELECT TRAN_CODE FROM POS_MAIN"), "True");
        // The failed requeue counts in neither direction: one sale posted, none failed.
        EXPECT_EQ(store.state.tally.salesPosted, 1);
        EXPECT_EQ(store.state.tally.salesFailed, 0);
    }
}
