// No silent success: what the exit status, the summary line and the metrics file tell of a
// run that did not go through, or went through with work left for the next run. A run state
// without its row, SIGTERM at each point of a run, a posting stage held by a lock.

#include "AgentEnvironment.h"
#include "FaultInjectors.h"
#include "MetricsText.h"
#include "Process.h"
#include "SampleRuns.h"
#include "TerminalStore.h"

#include "app/ExitStatus.h"
#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <regex>
#include <sstream>

using namespace std::chrono_literals;
using qv::test::AgentStore;
using qv::test::Process;
using qv::test::TerminalStore;
using qv::test::environment;
using qv::test::joined;
using qv::test::storeRows;
using qv::test::summaryOf;
namespace exit_status = qv::app::exit_status;

namespace {

// A store of two terminals with unsent sales and the posting side for them; its quorvane.ini
// names a metrics file in the configuration folder, with further lines of its own.
std::unique_ptr<TerminalStore> storeWithUnsentSales(int sales, const std::string& agentSettings = "")
{
    auto store = std::make_unique<TerminalStore>(2);
    qv::sample::SampleOptions options;
    options.sales = sales;
    options.linesPerSale = 3;
    for (int t = 1; t <= store->terminals; ++t)
        store->fillSample(t, options);
    store->prepareSamplePosting(options, {store->host(1), store->host(2)});
    store->setRunState("0");
    store->write("quorvane.ini", "[agent]\nMETRICS_FILE=quorvane.prom\n" + agentSettings);
    return store;
}

qv::test::Samples metricsOf(const AgentStore& store)
{
    return qv::test::samplesOf(qv::test::readFile(store.folder() / "quorvane.prom"));
}

} // namespace

// An ERP whose TRAN_STATE holds no row: every run would end having moved nothing. The run
// ends at the handshake with a status of its own and a line that names the table, touches
// nothing, and never inserts the row.
TEST(Outcome, ARunStateWithoutItsRowHasItsOwnStatus)
{
    auto made = storeWithUnsentSales(6);
    TerminalStore& store = *made;
    store.setRunState("");
    const auto before = storeRows(store);
    testing::internal::CaptureStderr();
    std::optional<int> status;
    std::string summary, log;
    {
        Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
        status = agent.wait(60s);
        summary = summaryOf(agent);
        log = joined(agent.lines());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, std::optional<int>(exit_status::kNoRunStateRow)) << err;
    EXPECT_EQ(qv::test::count(err, "TRAN_STATE"), 1) << err;
    EXPECT_EQ(log.find("Timer2..."), std::string::npos) << log;
    EXPECT_TRUE(summary.ends_with("; exit status 8")) << summary;
    EXPECT_EQ(store.runState(), "(none)");
    EXPECT_TRUE(storeRows(store) == before) << "the run changed the store";
    const auto metrics = metricsOf(store);
    EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_run_exit_status"), exit_status::kNoRunStateRow);
    EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_last_success_timestamp_seconds"), 0);
}

// SIGTERM closes the agent through its close handler once the step at work ends. A run that
// met a failure keeps its status; a run stopped before its end has a status of its own; in
// neither case does the metrics file tell of a success. The next run moves the rest.
TEST(Outcome, SigtermNeverTurnsARunIntoASuccess)
{
    // A store with terminals, or one without.
    struct Made {
        std::unique_ptr<TerminalStore> terminals;
        std::unique_ptr<AgentStore> alone;
        AgentStore& store() { return terminals ? *terminals : *alone; }
    };
    struct Case {
        const char* what;
        std::function<Made()> make;
        const char* line; // SIGTERM once a line containing this shows
        const char* tickMs;
        int status;
        bool nextRun; // the next run moves what the stopped one left
    };
    const Case cases[] = {
        // The terminal's failure fails no run: the run was stopped before its posting.
        {"after a terminal's failure line",
         [] {
             auto store = storeWithUnsentSales(6);
             store->frontExec(1, "DROP TABLE LOC_MAST");
             return Made{std::move(store), nullptr};
         },
         "轉檔失敗...!", "1000", exit_status::kStopped, false},
        // No terminal, and no posting tables: the posting fails; Timer4 would come 3 s later.
        {"after the posting's failure line",
         [] {
             auto store = std::make_unique<AgentStore>();
             store->prepare("0");
             store->write("quorvane.ini", "[agent]\nMETRICS_FILE=quorvane.prom\n");
             return Made{nullptr, std::move(store)};
         },
         "後台到ERP轉檔失敗..!!", "3000", exit_status::kStepFailed, false},
        // The posting goes on to its end (a close waits for the step at work); Timer4 does not come.
        {"mid-posting", [] { return Made{storeWithUnsentSales(60), nullptr}; }, "後台到ERP", "100",
         exit_status::kStopped, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Made made = c.make();
        AgentStore* store = &made.store();
        auto env = environment(*store);
        env["QUORVANE_TICK_MS"] = c.tickMs;
        std::optional<int> status;
        std::string summary, log;
        {
            Process agent(QUORVANE_EXECUTABLE, {}, env);
            ASSERT_TRUE(agent.waitForLine(c.line, 120s)) << joined(agent.lines());
            agent.signal(SIGTERM);
            status = agent.wait(120s);
            summary = summaryOf(agent);
            log = joined(agent.lines());
        }
        ASSERT_EQ(status, std::optional<int>(c.status)) << log;
        EXPECT_TRUE(summary.ends_with("; exit status " + std::to_string(c.status))) << summary;
        EXPECT_EQ(log.find("Timer4..."), std::string::npos) << log;
        EXPECT_EQ(store->runState(), "0");
        const auto metrics = metricsOf(*store);
        EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_run_exit_status"), c.status);
        EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_last_success_timestamp_seconds"), 0);
        EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_last_full_cycle_timestamp_seconds"), 0);
        if (c.nextRun) {
            // What the stopped run left is the next run's, which goes through and tells so.
            Process next(QUORVANE_EXECUTABLE, {}, environment(*store));
            ASSERT_EQ(next.wait(300s), std::optional<int>(0)) << joined(next.lines());
            qv::test::expectBackMirrorsFronts(*made.terminals);
            EXPECT_GT(qv::test::sampleOr(metricsOf(*store), "quorvane_last_success_timestamp_seconds"), 0);
        }
    }
}

// A lock held on a posting stage's table ends that stage for the run: the run goes through,
// and the summary, the metrics and the status all count the stage. The next run, with the
// lock gone, posts what waited and ends with 0.
TEST(Outcome, APostingStageHeldByALockIsCounted)
{
    auto made = storeWithUnsentSales(6, "LOCK_TIMEOUT=2\n");
    TerminalStore& store = *made;
    {
        qv::test::LockHolder holder(store.back.connectString(), "UPDATE POS_COST SET TRN_CODE = TRN_CODE");
        Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
        ASSERT_EQ(agent.wait(300s), std::optional<int>(exit_status::kStagesHeld)) << joined(agent.lines());
        const std::string log = joined(agent.lines());
        EXPECT_EQ(qv::test::count(log, "POS_COST 資料鎖定中,下次再轉..!\n"), 1) << log;
        EXPECT_NE(log.find("Timer4...\n"), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(summaryOf(agent), std::regex("; stages held 1; [0-9]+ s; exit status 10$")))
            << summaryOf(agent);
        const auto metrics = metricsOf(store);
        EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_run_posting_stages_held"), 1);
        EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_run_exit_status"), exit_status::kStagesHeld);
        EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_last_success_timestamp_seconds"), 0);
        EXPECT_GT(qv::test::sampleOr(metrics, "quorvane_last_full_cycle_timestamp_seconds"), 0);
        EXPECT_EQ(store.runState(), "0");
    }
    Process next(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_EQ(next.wait(300s), std::optional<int>(0)) << joined(next.lines());
    EXPECT_TRUE(std::regex_search(summaryOf(next), std::regex("; stages held 0; "))) << summaryOf(next);
    qv::db::Connection back = store.back.connect();
    EXPECT_EQ(qv::test::scalar(back, "SELECT COUNT(*) FROM POS_COST WHERE TRN_CODE IS DISTINCT FROM 'True'"), "0");
    const auto metrics = metricsOf(store);
    EXPECT_EQ(qv::test::sampleOr(metrics, "quorvane_run_posting_stages_held"), 0);
    EXPECT_GT(qv::test::sampleOr(metrics, "quorvane_last_success_timestamp_seconds"), 0);
}
