// Peers that keep the agent waiting: a transaction that holds a lock, a server that stops
// answering. Every run ends in bounded time, and the run after the peer recovers is exact.
// The databases live on instance 5 of the test bed, which these tests alone freeze and
// thaw (a CTest resource lock keeps them apart).

#include "AgentEnvironment.h"
#include "AgentFixture.h"
#include "FaultInjectors.h"
#include "Process.h"
#include "TerminalStore.h"

#include "db/Error.h"
#include "db/WaitLimits.h"
#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>


using namespace std::chrono_literals;
using qv::test::Bed;
using qv::test::LockHolder;
using qv::test::Process;
using qv::test::TerminalStore;
using qv::test::environment;
using qv::test::joined;

namespace {

constexpr int kInstance = 5;
constexpr int kLockSeconds = 2;
constexpr int kAnswerSeconds = 3;

// A store whose terminal is on instance 5, with the sample's sales in the front, its ERP and
// back databases on storeInstance with an ERP ready to post them, and short limits in
// quorvane.ini.
struct WaitStore : TerminalStore {
    explicit WaitStore(int sales = 40, int storeInstance = kInstance) : TerminalStore(1, storeInstance, kInstance)
    {
        qv::sample::SampleOptions o;
        o.sales = sales;
        o.linesPerSale = 4;
        fillSample(1, o);
        prepareSamplePosting(o, {host(1)});
        // A run whose ERP server stops answering ends once its lease's confirmations have been
        // tried until the lease's deadline: LEASE_SECONDS bounds that part of the wait.
        write("quorvane.ini", "[agent]\nLOCK_TIMEOUT=" + std::to_string(kLockSeconds) +
                                  "\nANSWER_TIMEOUT=" + std::to_string(kAnswerSeconds) + "\nLEASE_SECONDS=30\n");
    }

    // One run of the agent to its end; its exit status, or nullopt when it did not end
    // within the time.
    std::optional<int> run(std::chrono::seconds within, std::chrono::milliseconds* took = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        Process agent(QUORVANE_EXECUTABLE, {}, environment(*this));
        const auto status = agent.wait(within);
        if (took)
            *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        lastOutput = joined(agent.lines());
        return status;
    }

    // Every sale collected and posted once: the back mirrors the front, no back header
    // waits, and the ERP holds each ordinary sale's header once.
    void expectExact()
    {
        qv::test::expectBackMirrorsFronts(*this);
        qv::db::Connection b = back.connect();
        EXPECT_EQ(qv::test::scalar(b, "SELECT COUNT(*) FROM POS_MAIN WHERE TRAN_CODE IS DISTINCT FROM 'True'"), "0");
        qv::db::Connection e = erp.connect();
        EXPECT_EQ(qv::test::scalar(e, "SELECT COUNT(*) FROM POS_MASTER"),
                  qv::test::scalar(b, "SELECT COUNT(*) FROM POS_MAIN"));
        EXPECT_EQ(qv::test::scalar(e, "SELECT COUNT(*) FROM (SELECT SAL_DATE, SAL_NO FROM POS_MASTER "
                                      "GROUP BY SAL_DATE, SAL_NO HAVING COUNT(*) > 1)"),
                  "0");
    }

    std::string lastOutput;
};

} // namespace

// A transaction that holds a lock makes the agent wait at most the lock time-out at each
// statement that meets it: the run ends, and the next run, once the lock is gone, moves
// everything exactly once.
TEST(Waits, AHeldLockEndsTheWaitAndTheNextRunIsExact)
{
    struct Case {
        const char* name;
        const char* where; // "front", "back" or "erp"
        const char* statement;
        bool collectedBefore; // a clean run first, then the front rows are marked new again
        const char* stateBefore;
    };
    const Case cases[] = {
        {"an unmarked front sale", "front",
         "UPDATE LOC_MAIN SET TRN_CODE = TRN_CODE WHERE SAL_NO = "
         "(SELECT MIN(SAL_NO) FROM LOC_MAIN)",
         false, "0"},
        {"a back header", "back",
         "UPDATE POS_MAIN SET TRAN_CODE = TRAN_CODE WHERE SAL_NO = "
         "(SELECT MIN(SAL_NO) FROM POS_MAIN)",
         true, "0"},
        {"the run state row", "erp", "UPDATE TRAN_STATE SET STATE = STATE", false, "0"},
        {"the run state row at 2", "erp", "UPDATE TRAN_STATE SET STATE = STATE", false, "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitStore store;
        if (c.collectedBefore) {
            store.setRunState("0");
            ASSERT_EQ(store.run(300s), 0) << store.lastOutput;
            for (const char* table : {"LOC_MAIN", "LOC_MAST", "LOC_MAID", "LOC_MASD", "CREDIT_CARD"})
                store.frontExec(1, std::string("UPDATE ") + table + " SET TRN_CODE = NULL");
        }
        store.setRunState(c.stateBefore);
        const std::string database = std::string(c.where) == "front"  ? store.host(1) + ":POS_LOC"
                                     : std::string(c.where) == "back" ? store.back.connectString()
                                                                      : store.erp.connectString();
        std::chrono::milliseconds took{};
        {
            LockHolder holder(database, c.statement);
            // Without a bound the run would wait for the holder for ever.
            const auto status = store.run(120s, &took);
            ASSERT_TRUE(status.has_value()) << "the run did not end while the lock was held";
            EXPECT_NE(*status, 0 - SIGKILL);
        }
        EXPECT_LT(took, 60s) << store.lastOutput;
        store.setRunState("0");
        ASSERT_EQ(store.run(300s), 0) << store.lastOutput;
        store.expectExact();
    }
}

namespace {

// A run whose server of instance 5 is frozen `delay` after a line shows, and thawed once the
// run ended or `within` passed.
struct FrozenRun {
    std::optional<int> status; // nullopt: it did not end while frozen
    std::chrono::steady_clock::duration frozenFor{};
    std::string output;
};

FrozenRun runFrozenAfter(const TerminalStore& store, const std::string& line, std::chrono::milliseconds delay,
                         std::chrono::seconds within)
{
    FrozenRun run;
    Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
    if (!agent.waitForLine(line, 120s)) {
        run.output = "no line " + line + "\n" + joined(agent.lines());
        return run;
    }
    std::this_thread::sleep_for(delay);
    const auto frozen = std::chrono::steady_clock::now();
    {
        qv::test::FrozenServer freeze(kInstance);
        run.status = agent.wait(within);
        run.frozenFor = std::chrono::steady_clock::now() - frozen;
    }
    run.output = joined(agent.lines());
    return run;
}

} // namespace

// A terminal whose server answers the first message of the connect and then falls silent:
// the attach is given up after the answer time-out and the run goes on to its end. The
// program then ends at once, although the attach it gave up still waits in the client.
TEST(Waits, AnAttachGivenUpDoesNotHoldTheProgramAtItsEnd)
{
    WaitStore store(40, 1);
    store.setRunState("0");
    constexpr int kMuteInstance = 47; // an address no other test uses
    qv::test::CuttableRelay mute(Bed::host(kMuteInstance), Bed::host(kInstance),
                                 qv::test::CuttableRelay::Answers::FirstOnly);
    {
        qv::db::Connection erp = store.erp.connect();
        erp.open();
        erp.execute("UPDATE MCH_ITEM SET MCH_IP = '" + Bed::host(kMuteInstance) + "'");
    }
    std::chrono::milliseconds took{};
    const auto status = store.run(60s, &took);
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << store.lastOutput;
    EXPECT_EQ(*status, 0) << store.lastOutput;
    EXPECT_LT(took, 30s) << store.lastOutput;
    EXPECT_NE(store.lastOutput.find(Bed::host(kMuteInstance) + " 連線失敗...!"), std::string::npos)
        << store.lastOutput;
    EXPECT_NE(store.lastOutput.find("資料轉移完成..!"), std::string::npos) << store.lastOutput;
}

// A terminal's server that stops answering in the middle of a copy fails that terminal within
// the answer time-out; the run goes on to its end, and the next run, once the server answers
// again, collects and posts everything exactly once.
TEST(Waits, AFrozenTerminalFailsWithinTheBoundAndTheNextRunIsExact)
{
    WaitStore store(400, 1); // the store's databases answer all the time
    store.setRunState("0");
    for (const int delayMs : {0, 150, 400, 900, 1600}) {
        SCOPED_TRACE("frozen " + std::to_string(delayMs) + " ms after the terminal answered");
        const FrozenRun run =
            runFrozenAfter(store, store.host(1) + " 連線正常...!", std::chrono::milliseconds(delayMs), 90s);
        ASSERT_TRUE(run.status.has_value()) << "the run did not end while the terminal was frozen\n" << run.output;
        EXPECT_EQ(*run.status, 0) << run.output;
        // The copy waits at most the answer time-out, or the connect time-out once; the
        // posting run follows.
        EXPECT_LT(run.frozenFor, 40s);
        EXPECT_NE(run.output.find("資料轉移完成..!"), std::string::npos) << run.output;
    }
    ASSERT_EQ(store.run(300s), 0) << store.lastOutput;
    store.expectExact();
}

// The server of the back and ERP databases stops answering during posting: the agent, with
// no display, ends by itself within the bound with its status, and the next run, once the
// server answers again, is exact.
TEST(Waits, AFrozenStoreServerEndsTheRunWithinTheBoundAndTheNextRunIsExact)
{
    WaitStore store(60);
    store.setRunState("0");
    for (const int delayMs : {0, 300}) {
        SCOPED_TRACE("frozen " + std::to_string(delayMs) + " ms into posting");
        const FrozenRun run = runFrozenAfter(store, "Timer3...", std::chrono::milliseconds(delayMs), 120s);
        ASSERT_TRUE(run.status.has_value()) << "the run did not end while the store's server was frozen\n"
                                            << run.output;
        EXPECT_LT(run.frozenFor, 100s);
        EXPECT_NE(*run.status, 0) << run.output;
        store.setRunState("0");
    }
    ASSERT_EQ(store.run(300s), 0) << store.lastOutput;
    store.expectExact();
}

// The answer time-out counts from the last row that came: a select whose rows keep coming
// runs as long as it takes, one whose server stops in the middle of the rows is cut.
TEST(Waits, AFetchIsCutWhenItsRowsStopComingAndNotWhileTheyCome)
{
    const qv::db::WaitLimits before = qv::db::waitLimits();
    qv::db::setWaitLimits({kLockSeconds, 2});
    qv::test::ScratchDatabase scratch(kInstance, "fetch");
    // Rows come one by one, each after 30 ms of work of the server, for 4 seconds whatever
    // the machine's speed; wide rows, so that the server sends them a few at a time.
    const std::string slowRows =
        "EXECUTE BLOCK RETURNS (N INTEGER, PAD CHAR(8000)) AS DECLARE T0 TIMESTAMP; DECLARE T TIMESTAMP; "
        "BEGIN N = 0; PAD = 'x'; T0 = CAST('NOW' AS TIMESTAMP); "
        "WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 4000) DO BEGIN "
        "T = CAST('NOW' AS TIMESTAMP); "
        "WHILE (DATEDIFF(MILLISECOND FROM T TO CAST('NOW' AS TIMESTAMP)) < 30) DO N = N + 0; "
        "N = N + 1; SUSPEND; END END";
    {
        qv::db::Connection c = scratch.connect();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_GT(c.select(slowRows).rows.size(), 50u);
        // Longer than the time-out, by the server's clock and so by ours.
        EXPECT_GT(std::chrono::steady_clock::now() - start, 3s);
    }
    {
        qv::db::Connection c = scratch.connect();
        c.open();
        std::thread freezer([] {
            std::this_thread::sleep_for(700ms);
            qv::test::FrozenServer freeze(kInstance);
            std::this_thread::sleep_for(8s);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(c.select(slowRows), qv::db::NoAnswer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(c.stoppedAnswering());
        EXPECT_FALSE(c.isOpen());
        freezer.join();
    }
    qv::db::setWaitLimits(before);
}
