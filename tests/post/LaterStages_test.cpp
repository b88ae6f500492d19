#include "post/StageSupport.h"

#include "post/LaterStages.h"

#include "db/Error.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::diagnosed;
using qv::test::Diagnosed;
using qv::test::ErpTypes;
using qv::test::frameLines;
using qv::test::kSideStages;
using qv::test::PostingStore;
using qv::test::Statements;

namespace {

const char* const kStageLines = test::kLaterStageLines;

// A sale with two lines, a card slip, a gift, a discount roll and a cost for each line.
void addSale(PostingStore& store)
{
    store.addHeader("POS_MAIN", "00012");
    store.addLine("POS_MAST", "00012");
    store.addLine("POS_MAST", "00012", {{"ORD_NO", "'002'"}});
    for (const test::SideStage& s : kSideStages)
        test::addSideRow(store, s, "00012", 1);
    test::addCost(store, "00012", 1, "7");
    test::addCost(store, "00012", 2, "8");
}

// The back marks of CREDIT_CARD, POS_GIVE, POS_DISROL and POS_COST, "-" for null.
std::string backMarks(PostingStore& store)
{
    std::string out;
    for (const char* table : {"CREDIT_CARD", "POS_GIVE", "POS_DISROL", "POS_COST"})
        out += (out.empty() ? "" : " ") +
               store.backScalar(std::string("SELECT LIST(DISTINCT COALESCE(TRIM(TRN_CODE), '-')) FROM ") + table);
    return out;
}

// What the sale left in the ERP database: the rows of each side table, the cost marks and
// the costs of the two lines.
std::string erpState(PostingStore& store)
{
    std::string out;
    for (const char* table : {"POS_MASTER", "CREDIT_CARD", "POS_GIVE", "POS_DISROL", "POS_COST"})
        out += store.erpScalar(std::string("SELECT COUNT(*) FROM ") + table) + " ";
    out += store.erpScalar("SELECT LIST(DISTINCT TRIM(TRN_CODE)) FROM POS_COST") + " ";
    return out + store.erpScalar("SELECT LIST(c, ' ') FROM (SELECT CAST(CAST(AVG_COST AS DOUBLE PRECISION) AS "
                                 "INTEGER) AS c FROM POS_SUB ORDER BY ORD_NO)");
}

} // namespace

TEST(LaterStages, ARunWithNothingNewLogsEachStage)
{
    struct Case {
        int hour, minute;
        const char* time;
        const char* check; // the data check's line
    };
    const Case cases[] = {{9, 30, "09:30:00", ""}, {21, 0, "21:00:00", "資料檢核完成..!\n"}, {22, 0, "22:00:00", ""}};
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        PostingStore store(types);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(test::name(types)) + " " + c.time);
            store.clock.setLocal(2024, 3, 15, c.hour, c.minute, 0);
            const std::size_t from = store.display.logCount();
            store.run(post::laterStages());
            EXPECT_EQ(store.log(from), frameLines(c.time) + kStageLines + c.check + "資料轉移完成..!\n");
        }
    }
}

// One sale with all its side records: everything reaches the ERP database, the lines carry
// the posted costs, every back row is marked done, and a second run changes nothing.
TEST(LaterStages, ASaleReachesTheErpDatabaseWithItsSideRecordsAndCosts)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        addSale(store);
        store.run(post::laterStages());
        EXPECT_EQ(store.log(), frameLines("09:30:15") + kStageLines + "資料轉移完成..!\n");
        EXPECT_EQ(store.display.progress(1), 0);
        EXPECT_EQ(backMarks(store), "Y Y Y True");
        EXPECT_EQ(erpState(store), "1 1 1 1 2 Y 7 8");

        std::vector<std::string> before = store.erpSnapshot();
        const std::string sides = store.erpScalar("SELECT COUNT(*) FROM CREDIT_CARD") + erpState(store);
        store.restart();
        store.run(post::laterStages());
        EXPECT_EQ(store.erpSnapshot(), before);
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM CREDIT_CARD") + erpState(store), sides);
    }
}

// A failure inside any stage after card linkage ends the run there: the later stages do not
// run and "資料轉移完成..!" is not logged; the next run completes the work.
TEST(LaterStages, AFailureInsideAStageEndsTheRunAndTheNextRunCompletes)
{
    struct Case {
        const char* stage;
        bool onErp;
        const char* refused; // part of the refused statement
        const char* lines;   // the log after the frame
        const char* marks;   // back marks afterwards
        const char* erp;     // erpState afterwards
    };
    const Case cases[] = {
        {"card payments", true, "SELECT * FROM CREDIT_CARD WHERE", "CREDIT_CARD Tran ...!\n", "W - - -",
         "1 0 0 0 0  12 12"},
        {"gifts", false, "UPDATE POS_GIVE SET TRN_CODE = 'Y'", "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\n", "Y W - -",
         "1 1 1 0 0  12 12"},
        {"discount rolls", true, "SELECT * FROM POS_DISROL WHERE",
         "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\nPOS_DISROL Tran ...!\n", "Y Y W -", "1 1 1 0 0  12 12"},
        {"costs, part A", true, "Select * from POS_COST", kStageLines, "Y Y Y Wait", "1 1 1 1 0  12 12"},
        {"costs, part B", true, "UPDATE POS_SUB SET AVG_COST", kStageLines, "Y Y Y Wait", "1 1 1 1 2 W 12 12"},
        {"data check", true, "select sal_date,sal_no from pos_master", kStageLines, "Y Y Y True", "1 1 1 1 2 Y 7 8"},
        {"voided-sales clean-up", true, "delete from pos_master",
         "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\nPOS_DISROL Tran ...!\nPOS_COST Tran ...!\n資料檢核完成..!\n",
         "Y Y Y True", "1 1 1 1 2 Y 7 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        PostingStore store;
        store.clock.setLocal(2024, 3, 15, 21, 0, 0);
        addSale(store);
        // A voided sale the clean-up removes from the ordinary-sales tables.
        test::insertRow(store.erp, "POS_MASTERD", {{"SAL_DATE", "'2024/03/14'"}, {"SAL_NO", "'V'"}});
        test::insertRow(store.erp, "POS_MASTER", {{"SAL_DATE", "'2024/03/14'"}, {"SAL_NO", "'V'"}});
        {
            Statements watch(store);
            watch.refuse(c.onErp, c.refused);
            EXPECT_THROW(store.run(post::laterStages()), db::DbError);
            EXPECT_EQ(store.log(), frameLines("21:00:00") + c.lines);
            EXPECT_EQ(backMarks(store), c.marks);
            EXPECT_EQ(erpState(store), std::string(c.erp).replace(0, 1, "2")); // the voided sale's header stays
            store.restart();
        }
        const std::size_t from = store.display.logCount();
        store.run(post::laterStages());
        EXPECT_EQ(store.log(from), frameLines("21:00:00") + kStageLines + "資料檢核完成..!\n資料轉移完成..!\n");
        EXPECT_EQ(backMarks(store), "Y Y Y True");
        EXPECT_EQ(erpState(store), "1 1 1 1 2 Y 7 8");
    }
}

// POS_GIVE, POS_DISROL and POS_COST must exist in both databases: a missing one ends the
// run at its first use, named on standard error. The side stages use their ERP table only
// for a row to post; the cost stage reads its ERP table on every run.
TEST(LaterStages, AMissingTableEndsTheRunAndIsNamed)
{
    struct Case {
        const char* table;
        bool inErp;
        bool backRow;      // the back table holds a row to post
        const char* lines; // the stage lines logged
    };
    const Case cases[] = {
        {"POS_GIVE", false, false, "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\n"},
        {"POS_GIVE", true, true, "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\n"},
        {"POS_GIVE", true, false, nullptr}, // nothing to post: the run completes
        {"POS_DISROL", false, false, "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\nPOS_DISROL Tran ...!\n"},
        {"POS_DISROL", true, true, "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\nPOS_DISROL Tran ...!\n"},
        {"POS_COST", false, false, kStageLines},
        {"POS_COST", true, false, kStageLines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + (c.inErp ? " in the ERP database" : " in the back database"));
        PostingStore store;
        if (c.backRow)
            test::addSideRow(store, kSideStages[std::string(c.table) == "POS_GIVE" ? 1 : 2], "00012", 1);
        store.restart();
        (c.inErp ? store.erp : store.back).exec(std::string("DROP TABLE ") + c.table);
        const Diagnosed d = diagnosed(store, test::runOn(store, post::laterStages()));
        if (!c.lines) {
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(d.log, frameLines("09:30:15") + kStageLines + "資料轉移完成..!\n");
            continue;
        }
        EXPECT_NE(d.failure, "");
        EXPECT_EQ(d.log, frameLines("09:30:15") + c.lines);
        EXPECT_NE(d.err.find(std::string("Table unknown; ") + c.table), std::string::npos) << d.err;
        EXPECT_NE(d.err.find(c.inErp ? store.erp.database() : store.back.database()), std::string::npos) << d.err;
    }
}
