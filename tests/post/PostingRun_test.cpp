#include "post/PostingStore.h"

#include "AgentFixture.h"
#include "app/Agent.h"
#include "TerminalStore.h"
#include "db/Error.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace qv;
using qv::test::ErpTypes;
using qv::test::PostingStore;
using qv::test::ProgressView;

namespace {

const char* const kNothingNew = "連結就緒..\n09:30:15\n"
                                "Connected Successful..!\n09:30:15\n"
                                "Connected Successful..!\n09:30:15\n"
                                "Connected Successful..!\n09:30:15\n"
                                "資料轉移完成..!\n";

// Makes every statement whose text contains `part` fail as a refusing database would.
void refuse(db::Connection& c, const std::string& part)
{
    c.setStatementObserver([part, database = c.database()](const std::string& sql) {
        if (sql.find(part) != std::string::npos)
            throw db::DbError(database, 335544569, -104, "refused by the test", sql);
    });
}

} // namespace

TEST(PostingRun, NothingNewGivesTheFrameLinesAndThreePauses)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.run();
        EXPECT_EQ(store.log(), kNothingNew);
        EXPECT_EQ(store.clock.slept(), std::chrono::milliseconds(1500));
        EXPECT_TRUE(store.view.changes.empty()); // neither bar moves
        EXPECT_TRUE(store.state.postingConnected);
        // The run leaves both connections open; a second run changes nothing.
        EXPECT_TRUE(store.dbs->SQLCon_POS.isOpen());
        EXPECT_TRUE(store.dbs->SQLConnection1.isOpen());
        store.run();
        EXPECT_EQ(store.log(), std::string(kNothingNew) + kNothingNew);
    }
}

TEST(PostingRun, AConnectionThatDoesNotOpenEndsTheRunWithOneLine)
{
    for (const bool backFails : {true, false}) {
        SCOPED_TRACE(backFails ? "back unreachable" : "ERP unreachable");
        PostingStore store;
        store.addHeader("POS_MAIN", "00012");
        store.state.postingConnected = true;
        if (backFails)
            store.dbs->fillBack(store.back.database() + ".missing", test::Bed::password());
        else
            store.dbs = std::make_unique<db::Databases>([p = store.back.profile()]() mutable {
                db::fillProfile(p, "127.0.0.1:/nowhere/erp.fdb", test::Bed::password());
                return p;
            });
        if (!backFails)
            store.dbs->fillBack(store.back.database(), test::Bed::password());
        store.run();
        EXPECT_EQ(store.log(), "連結失敗..!!\n");
        EXPECT_FALSE(store.state.postingConnected);
        // The back connection opened before the failure stays open; nothing was read or written.
        EXPECT_EQ(store.dbs->SQLCon_POS.isOpen(), !backFails);
        EXPECT_EQ(store.backScalar("SELECT COALESCE(TRAN_CODE, '<null>') FROM POS_MAIN"), "<null>");
    }
}

// Failures outside every guard end the run at once: nothing more is logged, the error leaves
// the run, and what the statements before it did stays.
TEST(PostingRun, FailuresOutsideTheGuardsEndTheRun)
{
    struct Case {
        const char* what;
        bool onBack;        // the refused statement runs on the back connection
        const char* part;   // text of the refused statement
        const char* log;    // the whole activity log
        const char* marks;  // the back header's mark afterwards
        const char* posted; // POS_MASTER rows afterwards
    };
    const Case cases[] = {
        {"reading the machine table", false, "SELECT * FROM MCH_ITEM ", "連結就緒..\n09:30:15\n", "<null>", "0"},
        {"opening the marked headers", true, "SELECT * FROM POS_MAIN WHERE",
         "連結就緒..\n09:30:15\nConnected Successful..!\n", "Wait", "0"},
        {"the done marking", true, "SET TRAN_CODE = 'True'", "連結就緒..\n09:30:15\nConnected Successful..!\n", "Wait",
         "1"},
        {"the member-point statement", false, "INSERT INTO MEMPOINT_USED",
         "連結就緒..\n09:30:15\nConnected Successful..!\n", "True", "1"},
        {"card linkage", false, "UPDATE POS_MASTER SET CARD_ID",
         "連結就緒..\n09:30:15\nConnected Successful..!\n09:30:15\nConnected Successful..!\n09:30:15\n"
         "Connected Successful..!\n09:30:15\n",
         "True", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostingStore store;
        store.addHeader("POS_MAIN", "00012");
        store.addLine("POS_MAST", "00012");
        refuse(c.onBack ? store.dbs->SQLCon_POS : store.dbs->SQLConnection1, c.part);
        EXPECT_THROW(store.run(), db::DbError);
        EXPECT_EQ(store.log(), c.log);
        EXPECT_EQ(store.backScalar("SELECT COALESCE(TRAN_CODE, '<null>') FROM POS_MAIN"), c.marks);
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER"), c.posted);

        // The next run puts it right: one header and its line, marked done.
        store.restart();
        store.run();
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER"), "1");
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB"), "1");
        EXPECT_EQ(store.backScalar("SELECT TRAN_CODE FROM POS_MAIN"), "True");
    }
}

// A member who stands twice in MEMBER holds back the card number of their own sales only:
// every run reports each such sale once and goes on to its end.
TEST(PostingRun, AMemberStandingTwiceIsReportedOnceEveryRunAndTheRunGoesOn)
{
    PostingStore store;
    store.addHeader("POS_MAIN", "00012", {{"CST_NO", "'M0001'"}});
    store.addLine("POS_MAST", "00012");
    store.addHeader("POS_MAIN", "00013", {{"CST_NO", "'M0002'"}});
    store.addLine("POS_MAST", "00013");
    store.erp.exec("INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('M0001', 'X')");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        int laterStages = 0;
        const std::size_t from = store.display.logCount();
        store.run({[&](const post::PostingContext&, const post::RunStatements&) { ++laterStages; }});
        EXPECT_EQ(laterStages, 1);
        EXPECT_EQ(store.log(from), "連結就緒..\n09:30:15\nConnected Successful..!\n09:30:15\nConnected Successful..!\n"
                                   "09:30:15\nConnected Successful..!\n09:30:15\nPOS_MASTER:2024/03/15:00012 轉ERP失敗..!\n"
                                   "資料轉移完成..!\n");
        EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO || ':' || COALESCE(CARD_ID, '<null>')) FROM (SELECT * FROM "
                                  "POS_MASTER ORDER BY SAL_NO)"),
                  "00012:,00013:C886000002");
    }
}

TEST(PostingRun, StagesAfterCardLinkageRunInOrderAndAFailureEndsTheRun)
{
    PostingStore store;
    std::string order;
    const auto stage = [&](char name, bool fails) {
        return [&order, name, fails](const post::PostingContext& c, const post::RunStatements&) {
            // Card linkage has run before any of them.
            EXPECT_EQ(c.display.log().back(), "09:30:15");
            order += name;
            if (fails)
                throw std::runtime_error("stage failed");
        };
    };
    store.run({stage('a', false), stage('b', false), stage('c', false)});
    EXPECT_EQ(order, "abc");
    EXPECT_EQ(store.log(), kNothingNew);

    order.clear();
    const std::size_t from = store.display.logCount();
    EXPECT_THROW(store.run({stage('a', false), stage('b', true), stage('c', false)}), std::runtime_error);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(store.log(from).find("資料轉移完成"), std::string::npos);
}

// A failed marking still lets the pass post, mark done and record what an earlier run left
// at 'Wait'; then the run ends, without the pass's time line.
TEST(PostingRun, AFailedMarkingPostsWhatWasLeftAtWaitThenEndsTheRun)
{
    PostingStore store;
    store.addHeader("POS_MAIN", "00001", {{"TRAN_CODE", "'Wait'"}});
    store.addLine("POS_MAST", "00001");
    store.addHeader("POS_MAIN", "00002");
    store.addLine("POS_MAST", "00002");
    store.erp.exec("INSERT INTO POSCHANGE_MASTER (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('2024/03/15', 'P1', 5)");
    refuse(store.dbs->SQLCon_POS, "SET TRAN_CODE = 'Wait'");
    EXPECT_THROW(store.run(), db::DbError);
    EXPECT_EQ(store.log(), "連結就緒..\n09:30:15\nConnected Successful..!\n");
    EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM POS_MASTER"), "00001");
    EXPECT_EQ(store.backScalar("SELECT LIST(SAL_NO || ':' || COALESCE(TRAN_CODE, '<null>')) FROM "
                               "(SELECT SAL_NO, TRAN_CODE FROM POS_MAIN ORDER BY SAL_NO)"),
              "00001:True,00002:<null>");
    EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM MEMPOINT_USED"), "1");
    EXPECT_EQ(store.clock.slept(), std::chrono::milliseconds(0));

    store.restart();
    store.run();
    EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM (SELECT SAL_NO FROM POS_MASTER ORDER BY 1)"), "00001,00002");
}

TEST(PostingRun, ProgressBarsStepPerHeaderAndPerLine)
{
    PostingStore store;
    store.addHeader("POS_MAIN", "00001");
    store.addLine("POS_MAST", "00001");
    store.addLine("POS_MAST", "00001", {{"ORD_NO", "'002'"}});
    store.addHeader("POS_MAIN", "00002"); // no lines
    store.addHeader("POS_MAIN", "00003"); // already a sales order
    store.erp.exec("INSERT INTO POSTOSALE (SAL_DATE, SAL_NO) VALUES ('2024/03/15', '00003')");
    store.addHeader("POS_MAIN", "00004");
    store.addLine("POS_MAST", "00004");
    store.run();
    using C = ProgressView::Change;
    const std::vector<C> expected = {
        {1, 100, 0}, {1, 4, 0},                                               // four marked headers
        {1, 4, 1},   {2, 100, 0}, {2, 2, 0}, {2, 2, 1}, {2, 2, 2}, {2, 2, 0}, // 00001 and its two lines
        {1, 4, 2},                                                            // 00002: no lines, bar 2 stays
        {1, 4, 3},   {2, 2, 0},   {2, 1, 0}, {2, 1, 1}, {2, 1, 0},            // 00003 skipped; 00004 and its line
    };
    EXPECT_EQ(store.view.changes, expected);
    EXPECT_EQ(store.display.progress(1), 3);
    EXPECT_EQ(store.display.progressMax(1), 4);
}

// The detail behind a failure goes to standard error; the log keeps the frame's lines.
TEST(PostingRun, FailureDetailGoesToStandardError)
{
    PostingStore store;
    base::NullView quiet;
    std::FILE* sink = std::tmpfile();
    base::Display loud(quiet, sink);
    refuse(store.dbs->SQLConnection1, "SELECT * FROM MCH_ITEM ");
    testing::internal::CaptureStderr();
    EXPECT_THROW(post::PostingRun(*store.dbs, {loud, store.clock, store.state}).SpeedButton1Click(), db::DbError);
    const std::string err = testing::internal::GetCapturedStderr();
    std::fclose(sink);
    EXPECT_NE(err.find("refused by the test"), std::string::npos) << err;
    EXPECT_NE(err.find("SELECT * FROM MCH_ITEM"), std::string::npos) << err;
    EXPECT_EQ(loud.log(), (std::vector<std::string>{"連結就緒..", "09:30:15"}));
}

// Timer3 runs the posting run inside its wrapper; the button runs it without the run state.
TEST(PostingRun, TimedAndManualEntries)
{
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "Timer3" : "the button");
        test::AgentStore store;
        store.writeConfig();
        store.setRunState(timed ? "2" : "0");
        test::makePostingTables(store.erp, store.back, ErpTypes::Site);
        test::addHeader(store.back, "POS_MAIN", "00012");
        test::addLine(store.back, "POS_MAST", "00012");
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        post::PostingRun run(agent->databases(), {store.display, store.clock, agent->state()});
        agent->setParts({{}, [&] {
                             EXPECT_EQ(agent->state().postingBusy, timed ? 1 : 0);
                             run.SpeedButton1Click();
                         }});
        std::size_t before = 0;
        if (timed) {
            // A timed run writes under the lease its handshake claimed.
            agent->Timer1Timer();
            before = store.display.logCount();
            agent->Timer3Timer();
        } else {
            agent->databases().fillBack(store.back.database(), test::Bed::password()); // as Timer1 leaves it
            agent->SpeedButton1Click();
        }
        const std::string log = [&] {
            std::string out;
            for (std::size_t i = before; i < store.display.log().size(); ++i)
                out += store.display.log()[i] + "\n";
            return out;
        }();
        EXPECT_EQ(log, std::string(timed ? "Timer3...\n後台到ERP20080206093015\n" : "") + kNothingNew);
        db::Connection e = store.erp.connect();
        EXPECT_EQ(test::scalar(e, "SELECT COUNT(*) FROM POS_SUB"), "1");
        EXPECT_EQ(store.runState(), "0");
        EXPECT_EQ(agent->state().postingBusy, 0);
        // A timed run's wrapper closes the connections; a manual run leaves them open.
        EXPECT_EQ(agent->databases().SQLConnection1.isOpen(), !timed);
        EXPECT_EQ(agent->databases().SQLCon_POS.isOpen(), !timed);
    }
}
