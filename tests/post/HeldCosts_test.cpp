// ERP cost rows that cannot be written onto their sale lines: however many are held back,
// no statement of the cost stage grows with them, and a run ended at any statement leaves
// marks that the next run completes exactly.

#include "post/StageSupport.h"

#include "post/CostPosting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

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

// A line number the line statement cannot take: NULL where ORD_NO is a number, a text that
// is none where it is text.
const char* badLineNumber(ErpTypes types)
{
    return types == ErpTypes::Site ? "NULL" : "'x'";
}

// The ERP cost rows "<SAL_NO>/<ORD_NO>:<TRN_CODE>" in key order, "-" for null.
std::string erpMarks(PostingStore& store)
{
    return store.erpScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) || '/' || COALESCE(TRIM(ORD_NO), '-') || "
                           "':' || TRIM(TRN_CODE) AS k FROM POS_COST ORDER BY SAL_NO, ORD_NO)");
}

// The sale lines "<SAL_NO>/<ORD_NO>=<AVG_COST>" in key order.
std::string lineCosts(PostingStore& store)
{
    return store.erpScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) || '/' || CAST(ORD_NO AS INTEGER) || '=' || "
                           "CAST(CAST(AVG_COST AS DOUBLE PRECISION) AS INTEGER) AS k FROM POS_SUB ORDER BY SAL_NO, "
                           "ORD_NO)");
}

// Ends the stage just before the statement numbered `at` (from 1) of either connection is
// sent, as a process killed there would leave it; 0 never.
void killBefore(PostingStore& store, int at)
{
    auto seen = std::make_shared<int>(0);
    for (db::Connection* c : {&store.dbs->SQLConnection1, &store.dbs->SQLCon_POS})
        c->setStatementObserver([seen, at](const std::string&) {
            if (++*seen == at)
                throw std::runtime_error("killed");
        });
}

} // namespace

// Tens of thousands of ERP cost rows whose line number is not a number: each is reported and
// held by a statement of its own key, the closing marking stays the one statement as written,
// and no statement the stage sends is longer than a few hundred bytes. The run after it tries
// them again without writing any of them, and the other costs reach their lines both times.
TEST(HeldCosts, ManyHeldRowsKeepEveryStatementSmall)
{
    constexpr int kHeld = 20000;
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.erp.exec("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " + std::to_string(kHeld) +
                       ") DO BEGIN INSERT INTO POS_COST (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, P_COST, TRN_CODE) "
                       "VALUES ('2024/03/14', 'H' || LPAD(:i, 5, '0'), " +
                       badLineNumber(types) + ", '4710012', 9, 'W'); i = i + 1; END END");
        addErpLine(store, "00012", "001");
        addCost(store, "00012", 1, "7");
        const std::string done = "erp: update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' ";
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            store.restart();
            test::openConnections(store);
            Statements seen(store);
            const Diagnosed d = diagnosed(store, costStage);
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(std::count(d.log.begin(), d.log.end(), '\n'), kHeld + 1);
            EXPECT_EQ(store.state.tally.sideRowsHeldBack, kHeld);
            EXPECT_EQ(seen.starting(done), std::vector<std::string>{done});
            EXPECT_EQ(seen.starting("erp: UPDATE POS_COST SET TRN_CODE").size(),
                      static_cast<std::size_t>(run == 0 ? kHeld : 0));
            std::size_t longest = 0;
            for (const std::string& text : seen.texts)
                longest = std::max(longest, text.size());
            EXPECT_LT(longest, 400u);
            EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_COST WHERE SAL_NO STARTING WITH 'H' AND TRN_CODE = 'H'"),
                      std::to_string(kHeld));
            EXPECT_EQ(store.erpScalar("SELECT TRIM(TRN_CODE) FROM POS_COST WHERE SAL_NO = '00012'"), "Y");
            EXPECT_EQ(lineCosts(store), "00012/1=7");
        }
    }
}

// A run of the cost stage ended before any one of its statements, then a whole run: every
// cost ends as one uninterrupted run leaves it (written onto its line and 'Y', or held at
// 'H'), whichever statement the first run stopped at.
TEST(HeldCosts, ARunEndedAtAnyStatementEndsExact)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const auto fill = [&] {
            store.erp.exec("DELETE FROM POS_COST");
            store.erp.exec("DELETE FROM POS_SUB");
            store.back.exec("DELETE FROM POS_COST");
            const auto erpCost = [&](const char* saleNo, const std::string& ordNo, const char* mark) {
                test::insertRow(store.erp, "POS_COST",
                                {{"SAL_DATE", "'2024/03/15'"},
                                 {"SAL_NO", test::quoted(saleNo)},
                                 {"PROD_ID", "'4710012'"},
                                 {"ORD_NO", ordNo},
                                 {"P_COST", "9"},
                                 {"TRN_CODE", test::quoted(mark)}});
            };
            erpCost("00011", "2", "W");                 // waiting
            erpCost("00011", badLineNumber(types), "W"); // held back by this run
            erpCost("00013", "1", "H");                 // held back before, mended since
            erpCost("00014", badLineNumber(types), "H"); // held back before, still so
            addErpLine(store, "00011", "002");
            addErpLine(store, "00012", "001");
            addErpLine(store, "00013", "001");
            addCost(store, "00012", 1, "7"); // new in the back
        };
        const auto end = [&] { return erpMarks(store) + " | " + lineCosts(store); };

        fill();
        store.restart();
        ASSERT_EQ(diagnosed(store, costStage).failure, "");
        const std::string exact = end();
        ASSERT_EQ(exact, std::string(types == ErpTypes::Site
                                         ? "00011/-:H 00011/2:Y 00012/1:Y 00013/1:Y 00014/-:H"
                                         : "00011/2:Y 00011/x:H 00012/1:Y 00013/1:Y 00014/x:H") +
                             " | 00011/2=9 00012/1=7 00013/1=9");

        for (int at = 1;; ++at) {
            SCOPED_TRACE("ended before statement " + std::to_string(at));
            fill();
            store.restart();
            killBefore(store, at);
            if (diagnosed(store, costStage).failure.empty())
                break; // the stage sends fewer statements
            store.restart();
            EXPECT_EQ(diagnosed(store, costStage).failure, "");
            EXPECT_EQ(end(), exact);
            EXPECT_EQ(store.backScalar("SELECT TRN_CODE FROM POS_COST"), "True");
        }
    }
}
