#include "post/StageSupport.h"

#include "post/CostPosting.h"
#include "post/LaterStages.h"

#include "db/Error.h"
#include "db/NumberText.h"
#include "db/Text.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::addCost;
using qv::test::addErpLine;
using qv::test::diagnosed;
using qv::test::Diagnosed;
using qv::test::ErpTypes;
using qv::test::PostingStore;
using qv::test::Statements;

namespace {

void costStage(const post::PostingContext& c, const post::RunStatements& s)
{
    post::postCosts(c, s.costs);
}

// A number read back in its shortest form (12.5000 and 12.5 alike), "-" for null, other
// text trimmed.
std::string number(const std::string& text)
{
    if (text == "<null>")
        return "-";
    if (const auto n = db::parseNumber(text))
        return db::formatNumber(*n);
    return std::string(db::trimmed(text));
}

// The sale lines of a sale: "<PROD_ID>/<ORD_NO>=<AVG_COST>/<STD_COST>", sorted.
std::string lineCosts(PostingStore& store, const std::string& saleNo)
{
    std::vector<std::string> lines;
    for (auto& r : store.erpRows("SELECT * FROM POS_SUB WHERE SAL_NO = '" + saleNo + "'"))
        lines.push_back(number(r["PROD_ID"]) + "/" + number(r["ORD_NO"]) + "=" + number(r["AVG_COST"]) + "/" +
                        number(r["STD_COST"]));
    return test::sortedList(lines);
}

// The ERP cost rows "<SAL_NO>/<ORD_NO>=<P_COST>:<TRN_CODE>", sorted.
std::string erpCosts(PostingStore& store)
{
    std::vector<std::string> rows;
    for (auto& r : store.erpRows("SELECT * FROM POS_COST"))
        rows.push_back(std::string(db::trimmed(r["SAL_NO"])) + "/" + number(r["ORD_NO"]) + "=" + number(r["P_COST"]) +
                       ":" + number(r["TRN_CODE"]));
    return test::sortedList(rows);
}

// The back marks "<SAL_NO>/<ORD_NO>:<TRN_CODE>", "-" for null.
std::string backMarks(PostingStore& store)
{
    return store.backScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) || '/' || ORD_NO || ':' || "
                            "COALESCE(TRIM(TRN_CODE), '-') AS k FROM POS_COST ORDER BY SAL_NO, ORD_NO)");
}

// The line update as the cost stage sends it with every value bound, before its line number.
const std::string kBoundLineUpdate = "erp: UPDATE POS_SUB SET AVG_COST = ?\r\n, STD_COST = ?\r\nWHERE SAL_DATE = "
                                     "?\r\nAND SAL_NO = ?\r\nAND PROD_ID = ?\r\nand CAST(ORD_NO AS Int) = ";

} // namespace

// Each case is one sale with one line and one cost row. A cost of 0 or NULL is never written
// and waits for good; any other cost reaches the line in the general number format. An ERP
// row left waiting without a cost is marked done without touching its line.
TEST(CostPosting, CostsReachTheErpTableAndTheSaleLines)
{
    struct Case {
        const char* saleNo;
        const char* cost; // back P_COST literal
        const char* line; // the line's costs afterwards
        const char* backMark;
        const char* statement; // "x" when the line statement runs, "" when none does
    };
    const Case cases[] = {
        {"00001", "0", "4710012/1=12/11", "Wait", ""},
        {"00002", "NULL", "4710012/1=12/11", "Wait", ""},
        {"00003", "1234.5000", "4710012/1=1234.5/1234.5", "True", "x"},
        {"00004", "12.5", "4710012/1=12.5/12.5", "True", "x"},
    };
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        for (const Case& c : cases) {
            addErpLine(store, c.saleNo, "001");
            addCost(store, c.saleNo, 1, c.cost);
        }
        addErpLine(store, "00005", "001");
        test::insertRow(store.erp, "POS_COST",
                        {{"SAL_DATE", "'2024/03/15'"},
                         {"SAL_NO", "'00005'"},
                         {"ORD_NO", "1"},
                         {"PROD_ID", "'4710012'"},
                         {"P_COST", "NULL"},
                         {"TRN_CODE", "'W'"}});
        store.display.setProgress(1, 7);
        test::openConnections(store);
        Statements seen(store);
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(store.log(), "POS_COST Tran ...!\n");
        EXPECT_EQ(store.display.progress(1), 0);
        // Every back row is looked up, also the one of cost 0.
        EXPECT_EQ(seen.starting("erp: Select * from POS_COST  WHERE SAL_DATE = ? ").size(), std::size(cases));
        std::vector<std::string> expected;
        for (const Case& c : cases)
            if (*c.statement)
                expected.push_back(kBoundLineUpdate + std::string("?"));
        EXPECT_EQ(seen.starting("erp: UPDATE POS_SUB"), expected);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.saleNo);
            EXPECT_EQ(lineCosts(store, c.saleNo), c.line);
            EXPECT_EQ(store.backScalar(std::string("SELECT TRN_CODE FROM POS_COST WHERE SAL_NO = '") + c.saleNo + "'"),
                      c.backMark);
        }
        EXPECT_EQ(lineCosts(store, "00005"), "4710012/1=12/11");
        EXPECT_EQ(erpCosts(store), "00003/1=1234.5:Y 00004/1=12.5:Y 00005/1=-:Y");
        EXPECT_EQ(store.erpScalar("SELECT LIST(DISTINCT TRIM(PROD_ID) || ' ' || CAST(U_PRICE AS INTEGER) || ' ' || "
                                  "CAST(SAL_QTY AS INTEGER)) FROM POS_COST"),
                  "4710012 30 2");

        // The next run takes the waiting rows again: the 0 and the NULL cost are looked up
        // again and left alone.
        seen.texts.clear();
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(seen.starting("erp: Select * from POS_COST").size(), 2u);
        EXPECT_EQ(seen.starting("erp: UPDATE POS_SUB").size(), 0u);
        EXPECT_EQ(erpCosts(store), "00003/1=1234.5:Y 00004/1=12.5:Y 00005/1=-:Y");
    }
}

// The line number is compared as an integer (003 is 3); every line of the sale with the
// product and that number gets the cost, no other line.
TEST(CostPosting, TheLineNumberIsComparedAsAnInteger)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        addErpLine(store, "00012", "003");
        addErpLine(store, "00012", "3");
        addErpLine(store, "00012", "004");
        addErpLine(store, "00012", "003", {{"PROD_ID", "'4710029'"}});
        addErpLine(store, "00013", "003");
        addCost(store, "00012", 3, "7");
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/3=7/7 4710012/3=7/7 4710012/4=12/11 4710029/3=12/11");
        EXPECT_EQ(lineCosts(store, "00013"), "4710012/3=12/11");
    }
}

// The line update is compiled once for all rows: its costs and key are bound, and so is the
// line number when it is a whole number. One with a fraction stays in the text, where it
// matches no line: bound, it would take the integer's type and become 4.
TEST(CostPosting, TheLineUpdateBindsItsValuesUnlessBindingChangesWhatItMatches)
{
    struct Case {
        const char* ordNo; // of the ERP cost row
        const char* sent;  // the line number in the statement sent
        const char* lines; // the sale's lines afterwards
        const char* costs; // the ERP cost rows afterwards
    };
    const Case cases[] = {
        {"3", "?", "4710012/3=7/7 4710012/4=12/11", "00012/3=7:Y"},
        {"003", "?", "4710012/3=7/7 4710012/4=12/11", "00012/3=7:Y"},
        {"3.5", "3.5", "4710012/3=12/11 4710012/4=12/11", "00012/3.5=7:Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ordNo);
        PostingStore store(ErpTypes::Typed); // its POS_COST keeps a line number as text
        addErpLine(store, "00012", "3");
        addErpLine(store, "00012", "4");
        test::insertRow(store.erp, "POS_COST",
                        {{"SAL_DATE", "'2024/03/15'"},
                         {"SAL_NO", "'00012'"},
                         {"ORD_NO", test::quoted(c.ordNo)},
                         {"PROD_ID", "'4710012'"},
                         {"P_COST", "7"},
                         {"TRN_CODE", "'W'"}});
        test::openConnections(store);
        Statements seen(store);
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(seen.starting("erp: UPDATE POS_SUB"), std::vector<std::string>{kBoundLineUpdate + c.sent});
        EXPECT_EQ(lineCosts(store, "00012"), c.lines);
        EXPECT_EQ(erpCosts(store), c.costs);
    }
}

// A cost that arrives before its sale line updates nothing and is marked all the same; when
// the sale's lines are written, requeueSaleCosts sets the sale's cost rows back to 'W' and
// the next cost stage writes them onto the lines.
TEST(CostPosting, ACostBeforeItsSaleLineReachesTheLineOnceTheLineIsWritten)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        addCost(store, "00012", 1, "7");
        addCost(store, "00012", 2, "8");
        addCost(store, "00013", 1, "9");
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(erpCosts(store), "00012/1=7:Y 00012/2=8:Y 00013/1=9:Y");
        EXPECT_EQ(backMarks(store), "00012/1:True 00012/2:True 00013/1:True");
        EXPECT_EQ(lineCosts(store, "00012"), "");
        // The same sale number on another day is another sale.
        test::insertRow(store.erp, "POS_COST",
                        {{"SAL_DATE", "'2024/03/14'"},
                         {"SAL_NO", "'00012'"},
                         {"ORD_NO", "1"},
                         {"PROD_ID", "'4710012'"},
                         {"P_COST", "5"},
                         {"TRN_CODE", "'Y'"}});

        // The sale's lines are written (as the detail posting writes them, with the product's costs).
        addErpLine(store, "00012", "001");
        addErpLine(store, "00012", "002");
        addErpLine(store, "00013", "001", {{"AVG_COST", "9"}, {"STD_COST", "9"}});
        post::requeueSaleCosts(store.dbs->SQLConnection1, "2024/03/15", "00012");
        EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_DATE || ' ' || TRIM(SAL_NO) || ' ' || ORD_NO || ' ' || "
                                  "TRIM(TRN_CODE), ', ') FROM (SELECT * FROM POS_COST ORDER BY SAL_DATE, SAL_NO, "
                                  "ORD_NO)"),
                  "2024/03/14 00012 1 Y, 2024/03/15 00012 1 W, 2024/03/15 00012 2 W, 2024/03/15 00013 1 Y");
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7 4710012/2=8/8");
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_COST WHERE TRN_CODE <> 'Y'"), "0");
    }
}

// A cost row already in the ERP database, whatever its mark, is overwritten with the back
// values and written onto its line again.
TEST(CostPosting, AnExistingErpCostRowIsOverwrittenAndWrittenOntoItsLineAgain)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        test::insertRow(store.erp, "POS_COST",
                        {{"SAL_DATE", "'2024/03/15'"},
                         {"SAL_NO", "'00012'"},
                         {"ORD_NO", "1"},
                         {"PROD_ID", "'4710012'"},
                         {"P_COST", "5"},
                         {"TRN_CODE", "'Y'"}});
        addErpLine(store, "00012", "001", {{"AVG_COST", "5"}, {"STD_COST", "5"}});
        addCost(store, "00012", 1, "7");
        post::postCosts(store.context(), store.statements().costs);
        EXPECT_EQ(erpCosts(store), "00012/1=7:Y");
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7");
    }
}

// With nothing new in the back table, part A runs only its statements on the back database
// and part B still writes the costs an earlier run left at 'W' (after looking for those held
// back at 'H').
TEST(CostPosting, AnEmptyBackTableStillAppliesTheRowsLeftWaiting)
{
    PostingStore store;
    test::insertRow(store.erp, "POS_COST",
                    {{"SAL_DATE", "'2024/03/15'"},
                     {"SAL_NO", "'00012'"},
                     {"ORD_NO", "1"},
                     {"PROD_ID", "'4710012'"},
                     {"P_COST", "9"},
                     {"TRN_CODE", "'W'"}});
    addErpLine(store, "00012", "001");
    test::openConnections(store);
    Statements seen(store);
    post::postCosts(store.context(), store.statements().costs);
    EXPECT_EQ(seen.starting("back: "),
              (std::vector<std::string>{
                  "back: UPDATE POS_COST SET TRN_CODE = 'Wait' \r\n WHERE TRN_CODE IS NULL OR TRN_CODE <> 'True'  ",
                  "back: SELECT * FROM POS_COST WHERE TRN_CODE = 'Wait' ",
                  "back: UPDATE POS_COST SET TRN_CODE = 'True' \r\n WHERE TRN_CODE = 'Wait' AND P_COST <> 0 "}));
    EXPECT_EQ(seen.starting("erp: "),
              (std::vector<std::string>{"erp: SELECT * FROM POS_COST WHERE TRN_CODE = 'H' ",
                                        "erp: SELECT * FROM POS_COST WHERE TRN_CODE = 'W' ",
                                        kBoundLineUpdate + std::string("?"),
                                        "erp: update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' "}));
    EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=9/9");
    EXPECT_EQ(erpCosts(store), "00012/1=9:Y");
}

// An ERP cost row waiting with a line number that is not a number cannot be written onto a
// line: it is reported by every run and held at 'H' by a statement of its own key, so that
// the closing marking stays the one statement as written, while the stage goes on with the
// other rows; the next run tries it again without writing it, and once mended it is written
// and marked 'Y'.
TEST(CostPosting, AnErpRowWithABadLineNumberIsReportedAndHeldBack)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const char* bad = types == ErpTypes::Site ? "NULL" : "'x3'";
        for (const char* ordNo : {bad, "2"})
            test::insertRow(store.erp, "POS_COST",
                            {{"SAL_DATE", "'2024/03/15'"},
                             {"SAL_NO", "'00011'"},
                             {"PROD_ID", "'4710012'"},
                             {"ORD_NO", ordNo},
                             {"P_COST", "9"},
                             {"TRN_CODE", "'W'"}});
        addErpLine(store, "00011", "002");
        addErpLine(store, "00011", "003");
        addErpLine(store, "00012", "001");
        addCost(store, "00012", 1, "7");
        const std::string done = "erp: update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' ";
        const auto marks = [&] {
            return store.erpScalar("SELECT LIST(TRIM(SAL_NO) || '/' || COALESCE(TRIM(ORD_NO), '-') || ':' || "
                                   "TRIM(TRN_CODE), ' ') FROM (SELECT * FROM POS_COST ORDER BY SAL_NO, ORD_NO)");
        };
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            store.state.tally = {};
            test::openConnections(store);
            Statements seen(store);
            const Diagnosed d = diagnosed(store, costStage);
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(d.log, "POS_COST Tran ...!\nPOS_COST:2024/03/15:" + test::padded(types, "00011", 12) +
                                 " 轉ERP失敗..!\n");
            EXPECT_NE(d.err.find("not a number"), std::string::npos) << d.err;
            EXPECT_EQ(store.state.tally.sideRowsHeldBack, 1);
            EXPECT_EQ(seen.starting(done), std::vector<std::string>{done});
            // Held by its own key in the first run; the second writes nothing for it.
            EXPECT_EQ(seen.starting("erp: UPDATE POS_COST SET TRN_CODE = 'H'").size(), run == 0 ? 1u : 0u);
            EXPECT_EQ(marks(), std::string(types == ErpTypes::Site ? "00011/-:H 00011/2:Y" : "00011/2:Y 00011/x3:H") +
                                   " 00012/1:Y");
            EXPECT_EQ(backMarks(store), "00012/1:True");
            EXPECT_EQ(lineCosts(store, "00011"), "4710012/2=9/9 4710012/3=12/11");
            EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7");
        }
        // Mended, it reaches its line and is done.
        store.erp.exec(std::string("UPDATE POS_COST SET ORD_NO = 3 WHERE ORD_NO ") +
                       (types == ErpTypes::Site ? "IS NULL" : "= 'x3'"));
        store.restart();
        const Diagnosed d = diagnosed(store, costStage);
        EXPECT_EQ(d.log, "POS_COST Tran ...!\n");
        EXPECT_EQ(marks(), "00011/2:Y 00011/3:Y 00012/1:Y");
        EXPECT_EQ(lineCosts(store, "00011"), "4710012/2=9/9 4710012/3=9/9");
    }
}

// A cost row the ERP database refuses is reported, loses its mark and is posted by the next
// run; the other rows are posted as usual.
TEST(CostPosting, ARefusedCostIsReportedAndPostedByTheNextRun)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        addErpLine(store, "00012", "001");
        addErpLine(store, "00012", "002");
        addCost(store, "00012", 1, "7");
        addCost(store, "00012", 2, "8");
        store.erp.exec(
            "ALTER TABLE POS_COST ADD CONSTRAINT REFUSED_BY_TEST CHECK (NOT (SAL_NO = '00012' AND ORD_NO = '2'))");
        Diagnosed d = diagnosed(store, costStage);
        EXPECT_EQ(d.failure, "");
        EXPECT_EQ(d.log, "POS_COST Tran ...!\nPOS_COST:113/03/15:00012 轉ERP失敗..!\n");
        EXPECT_NE(d.err.find("POS_COST:113/03/15:00012: "), std::string::npos) << d.err;
        EXPECT_NE(d.err.find("REFUSED_BY_TEST"), std::string::npos) << d.err;
        EXPECT_EQ(backMarks(store), "00012/1:True 00012/2:-");
        EXPECT_EQ(erpCosts(store), "00012/1=7:Y");
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7 4710012/2=12/11");

        store.restart();
        store.erp.exec("ALTER TABLE POS_COST DROP CONSTRAINT REFUSED_BY_TEST");
        d = diagnosed(store, costStage);
        EXPECT_EQ(d.log, "POS_COST Tran ...!\n");
        EXPECT_EQ(d.err, "");
        EXPECT_EQ(backMarks(store), "00012/1:True 00012/2:True");
        EXPECT_EQ(erpCosts(store), "00012/1=7:Y 00012/2=8:Y");
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7 4710012/2=8/8");
    }
}

// Costs survive a re-post: a run that writes a sale's lines again (its back header taken
// anew) gives them the product's costs, and its cost stage writes the sale's posted costs
// onto them again.
TEST(CostPosting, ARepostedSaleKeepsItsPostedCosts)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "00012");
        store.addLine("POS_MAST", "00012"); // the product's costs are 11 and 12
        addCost(store, "00012", 1, "7");
        store.run(post::laterStages());
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7");
        store.back.exec("UPDATE POS_MAIN SET TRAN_CODE = NULL");
        store.run(post::laterStages());
        EXPECT_EQ(lineCosts(store, "00012"), "4710012/1=7/7");
        EXPECT_EQ(erpCosts(store), "00012/1=7:Y");
    }
}
