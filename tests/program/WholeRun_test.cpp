// Whole agent runs from the terminals to the ERP database, observed from outside: the agent
// executable on a store filled from the sample plan, every table read afterwards.

#include "AgentEnvironment.h"
#include "Process.h"
#include "FaultInjectors.h"
#include "RunExpectation.h"
#include "TerminalStore.h"

#include "tools/AgentConfig.h"
#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
using qv::test::BackMark;
using qv::test::Day;
using qv::test::Inputs;
using qv::test::Process;
using qv::test::Row;
using qv::test::Table;
using qv::test::TerminalStore;
using qv::test::environment;
using qv::test::kBackMarks;
using qv::test::readInputs;
namespace sample = qv::sample;

namespace {

// Answers echo requests on the loopback, and no database server listens there: a terminal
// that is switched on but whose front database cannot be opened.
const std::string kDeadTerminal = "127.0.0.9";

// A store whose terminals 1 and 2 are front databases filled from the plan, with the posting
// side for them and for the hosts of further terminals (their rows of other programs too).
std::unique_ptr<TerminalStore> sampleStore(const sample::SampleOptions& options,
                                           const std::vector<std::string>& furtherHosts = {})
{
    auto store = std::make_unique<TerminalStore>(2);
    std::vector<std::string> hosts;
    for (int t = 1; t <= store->terminals; ++t) {
        store->fillSample(t, options);
        hosts.push_back(store->host(t));
    }
    hosts.insert(hosts.end(), furtherHosts.begin(), furtherHosts.end());
    store->prepareSamplePosting(options, hosts);
    return store;
}

// The summary line's counts, from "terminals" to "refused"; empty without a summary line.
std::string countsOf(const Process& agent)
{
    static const std::regex summary("summary: (.*); [0-9]+ s; exit status [0-9]+");
    std::smatch m;
    for (const auto& l : agent.lines())
        if (std::regex_match(l, m, summary))
            return m[1];
    return {};
}

std::string counts(int reached, int unreachable, long collected, int sales, long sideRows)
{
    return "terminals " + std::to_string(reached) + " reached, " + std::to_string(unreachable) +
           " unreachable, 0 failed; " + std::to_string(collected) + " rows collected, 0 held back; sales " + std::to_string(sales) +
           " posted, 0 failed, 0 skipped; side rows " + std::to_string(sideRows) + " posted, 0 held back; stages held 0";
}

// What a run leaves in a store: every row of the ERP database but the run state (a killed run
// leaves it at '2', the next run's end sets it back; the tests read it on its own), of the back
// database and of the terminals' fronts. Nothing in them depends on the time of the run.
struct StoreRows {
    std::vector<std::string> erp, back;
    std::vector<std::vector<std::string>> fronts;
};

StoreRows rowsOf(TerminalStore& store)
{
    StoreRows out;
    qv::db::Connection erp = store.erp.connect();
    out.erp = qv::test::snapshot(erp, {"TRAN_STATE"});
    qv::db::Connection back = store.back.connect();
    out.back = qv::test::snapshot(back);
    for (int t = 1; t <= store.terminals; ++t) {
        qv::db::Connection front = store.front(t);
        out.fronts.push_back(qv::test::snapshot(front));
    }
    return out;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// Reports the rows that only one of two snapshots holds, the first few of each side.
void expectSameRows(const std::vector<std::string>& want, const std::vector<std::string>& got, const std::string& what)
{
    if (want == got)
        return;
    std::vector<std::string> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    std::string report;
    for (const auto* side : {&missing, &extra}) {
        report += side == &missing ? "\nrows lacking (" : "\nrows in excess (";
        report += std::to_string(side->size()) + "):";
        for (std::size_t i = 0; i < side->size() && i < 8; ++i)
            report += "\n  " + printable((*side)[i]);
    }
    ADD_FAILURE() << what << " differs" << report;
}

void expectSameRows(const StoreRows& want, const StoreRows& got, const std::string& when)
{
    expectSameRows(want.erp, got.erp, "the ERP database " + when);
    expectSameRows(want.back, got.back, "the back database " + when);
    for (std::size_t t = 0; t < want.fronts.size() && t < got.fronts.size(); ++t)
        expectSameRows(want.fronts[t], got.fronts[t], "front " + std::to_string(t + 1) + " " + when);
}

// Waits until the agent has printed the n-th line containing text; false when it ends or the
// time runs out first.
bool waitForLine(Process& agent, const std::string& text, int n, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto seen = [&] {
        int count = 0;
        for (const auto& l : agent.lines())
            count += l.find(text) != std::string::npos;
        return count >= n;
    };
    while (!seen()) {
        // Process::wait reads the output that has come meanwhile.
        if (std::chrono::steady_clock::now() > deadline || agent.wait(1ms))
            return seen();
    }
    return true;
}

} // namespace

// A store of three terminals, the third switched on but without a database server: one run
// brings the two reachable terminals' day and the other programs' rows of all three into the
// ERP database, every row once and as the plan has it; a second run finds nothing new and
// changes nothing.
TEST(WholeRun, OneRunPostsTheReachableTerminalsDayAndASecondChangesNothing)
{
    const sample::SampleOptions options; // 20 sales of 5 lines per terminal
    const Day day(options);
    auto store = sampleStore(options, {kDeadTerminal});
    const Inputs inputs = readInputs(*store);

    Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
    ASSERT_EQ(agent.wait(120s), std::optional<int>(0));

    // Only the third terminal failed, and nothing was refused.
    std::vector<std::string> failures;
    for (const auto& l : agent.lines())
        if (l.find("失敗") != std::string::npos || l.find("error") != std::string::npos)
            failures.push_back(l);
    EXPECT_EQ(failures, std::vector<std::string>{kDeadTerminal + " 連線失敗...!"});

    const std::vector<Table> headers = expectedHeaders(day, inputs);
    const std::vector<Table> lines = expectedLines(day, inputs);
    const std::vector<Table> sideRecords = expectedSideRecords(day, inputs);
    {
        qv::db::Connection erp = store->erp.connect();
        for (const auto* group : {&headers, &lines, &sideRecords})
            for (const Table& t : *group) {
                SCOPED_TRACE(t.name);
                EXPECT_FALSE(t.rows.empty());
                qv::test::compareRows(
                    qv::test::byKey(t.rows, t.key, "plan " + t.name),
                    qv::test::byKey(qv::test::readRows(erp, "SELECT * FROM " + t.name), t.key, t.name), t.name, t.texts,
                    t.numbers);
            }
        // Every slip of the plan arrived, both slips of a sale paid with two cards among them.
        const std::string slipsOf =
            "SELECT COUNT(*) || '/' || SUM(CAST(TRANS_AMOUNT AS INTEGER)) FROM CREDIT_CARD WHERE SAL_NO = ";
        for (const auto* s : day.sales(2, [](const sample::SampleSale& s) { return s.cards > 0; }))
            EXPECT_EQ(qv::test::scalar(erp, slipsOf + "'" + s->saleNo + "'"),
                      std::to_string(s->cards) + "/" + std::to_string(s->payable()))
                << s->saleNo;
    }
    {
        qv::db::Connection back = store->back.connect();
        for (const BackMark& m : kBackMarks)
            EXPECT_EQ(qv::test::scalar(back, std::string("SELECT COUNT(*) FROM ") + m.table + " WHERE " + m.column +
                                                 " IS DISTINCT FROM '" + m.done + "'"),
                      "0")
                << m.table << " holds rows not marked " << m.done;
    }
    qv::test::expectBackMirrorsFronts(*store);
    EXPECT_EQ(store->runState(), "0");

    // The summary counts the front rows of the reachable terminals, their ordinary and voided
    // sales and the point-exchange sales, and the side records.
    long collected = 0;
    for (const auto* s : day.sales(2, [](const sample::SampleSale&) { return true; }))
        collected += static_cast<long>(1 + s->lines.size()) * (s->voided ? 2 : 1) + s->cards;
    int sales = 0;
    for (const Table& t : headers)
        if (t.name != "MEMPOINT_USED")
            sales += static_cast<int>(t.rows.size());
    long sideRows = 0;
    for (const Table& t : sideRecords)
        sideRows += static_cast<long>(t.rows.size());
    EXPECT_EQ(countsOf(agent), counts(2, 1, collected, sales, sideRows));

    // A second run finds nothing new: it collects and posts nothing, and leaves every table
    // as it was, byte for byte.
    const StoreRows before = rowsOf(*store);
    Process again(QUORVANE_EXECUTABLE, {}, environment(*store));
    ASSERT_EQ(again.wait(120s), std::optional<int>(0));
    EXPECT_EQ(countsOf(again), counts(2, 1, 0, 0, 0));
    expectSameRows(before, rowsOf(*store), "after a second run");
    EXPECT_EQ(store->runState(), "0");
}

namespace {

// An instant of a run that no machine, fast or slow, can pass early: the n-th output line
// containing a text, then, optionally, until one table of the store's back or ERP database
// holds a number of rows more than before the run (a table that the stage the line begins
// writes: the run has then got that far into the stage, or past it).
struct Point {
    enum class Where { Line, Back, Erp };
    const char* after; // an output line, or part of one
    int occurrence;    // its n-th appearance in the run
    Where where = Where::Line;
    const char* table = nullptr;
    long rows = 0;

    std::string describe() const
    {
        std::string text = std::string(after) + " #" + std::to_string(occurrence);
        if (where != Where::Line)
            text += " +" + std::to_string(rows) + (where == Where::Back ? " back " : " ERP ") + table;
        return text;
    }
};

// Watches a run for a point; made before the run starts, as it counts the table's rows then.
class PointWatch {
public:
    PointWatch(TerminalStore& store, const Point& point) : point_(point)
    {
        if (point_.where == Point::Where::Line)
            return;
        connection_.emplace(point_.where == Point::Where::Back ? store.back.connect() : store.erp.connect());
        target_ = count() + point_.rows;
    }

    // Waits until the agent has reached the point; false when it ended first (or did not get
    // there within 120 s), with the reason in why.
    bool reach(Process& agent, std::string& why)
    {
        if (!waitForLine(agent, point_.after, point_.occurrence, 120s)) {
            why = "the run never showed " + point_.describe();
            return false;
        }
        if (!connection_)
            return true;
        for (const auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
            if (count() >= target_)
                return true;
            if (agent.wait(5ms)) {
                why = "the run ended before " + point_.describe();
                return false;
            }
        }
        why = "the run did not reach " + point_.describe() + " within 120 s";
        return false;
    }

private:
    // The table's rows; none while it is not there (the agent makes the ERP's card table).
    long count()
    {
        const std::string table = point_.table;
        if (qv::test::scalar(*connection_, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + table + "'") == "0")
            return 0;
        return std::stol(qv::test::scalar(*connection_, "SELECT COUNT(*) FROM " + table));
    }

    const Point& point_;
    std::optional<qv::db::Connection> connection_;
    long target_ = 0;
};

using Where = Point::Where;

struct Trial {
    const char* what;
    std::vector<Point> kills; // one killed run each, in order
};

// Runs the trials, each on a store made by make: the agent killed at each point in turn,
// then one run to the end; every table of the store must then hold, byte for byte, what one
// uninterrupted run leaves in an identical store.
void expectKilledRunsEndAsOne(const std::function<std::unique_ptr<TerminalStore>()>& make,
                              const std::vector<Trial>& trials)
{
    // The stores use the same front databases, so the uninterrupted one comes first.
    StoreRows uninterrupted;
    {
        auto store = make();
        Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
        ASSERT_EQ(agent.wait(120s), std::optional<int>(0));
        uninterrupted = rowsOf(*store);
    }
    ASSERT_FALSE(uninterrupted.erp.empty());
    for (const Trial& trial : trials) {
        SCOPED_TRACE(trial.what);
        auto store = make();
        for (const Point& k : trial.kills) {
            SCOPED_TRACE(k.describe());
            PointWatch watch(*store, k);
            Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
            std::string why;
            ASSERT_TRUE(watch.reach(agent, why)) << why << "\n" << qv::test::joined(agent.lines());
            agent.signal(SIGKILL);
            // A run that had ended before the kill would not test this instant.
            EXPECT_EQ(agent.wait(30s), std::optional<int>(-SIGKILL));
        }
        Process last(QUORVANE_EXECUTABLE, {}, environment(*store));
        ASSERT_EQ(last.wait(120s), std::optional<int>(0));
        EXPECT_EQ(store->runState(), "0");
        expectSameRows(uninterrupted, rowsOf(*store), "after the killed runs and one to the end");
    }
}

sample::SampleOptions killedRunOptions()
{
    sample::SampleOptions options;
    options.sales = 150; // a run of some ten seconds with the short timer interval
    options.linesPerSale = 5;
    return options;
}

} // namespace

// Runs killed at instants spread over collection and posting lose and double nothing: once a
// later run has finished, every table of the store holds, byte for byte, what one
// uninterrupted run leaves in an identical store.
TEST(WholeRun, RunsKilledAnywhereEndAsOneUninterruptedRun)
{
    // The sample's day: 135 ordinary sales per terminal with 675 lines, 15 voided with 75,
    // 45 card slips; the back also holds 38 point-exchange sales with 190 lines, 52 gifts,
    // 30 discount rolls and 246 costs for the posting. Each point leaves rows of its stage
    // still to do, also after the kills before it in its trial (a kill may come some rows
    // after its point: a quick stage, such as the card slips', is not met twice in a trial).
    const std::vector<Trial> trials = {
        {"across the collection of each terminal",
         {{"127.0.0.2 連線正常...!", 1},
          {"127.0.0.2 連線正常...!", 1, Where::Back, "POS_MAIN", 60},
          {"127.0.0.2 連線正常...!", 1, Where::Back, "POS_MAST", 300},
          {"127.0.0.2 連線正常...!", 1, Where::Back, "POS_MASD", 30},
          {"127.0.0.3 連線正常...!", 1, Where::Back, "POS_MAST", 100},
          {"127.0.0.3 連線正常...!", 1, Where::Back, "CREDIT_CARD", 20}}},
        {"inside each sales pass",
         {{"Connected Successful..!", 1, Where::Erp, "POS_SUB", 600},
          {"Connected Successful..!", 2, Where::Erp, "POS_SUBD", 40},
          {"Connected Successful..!", 3, Where::Erp, "POSCHANGE_SUB", 50}}},
        {"at the starts of posting and of its stages, and inside the side records and costs",
         {{"後台到ERP", 1},
          {"Connected Successful..!", 1},
          {"Connected Successful..!", 2},
          {"CREDIT_CARD Tran ...!", 1, Where::Erp, "CREDIT_CARD", 20},
          {"POS_GIVE Tran ...!", 1},
          {"POS_COST Tran ...!", 1},
          {"POS_COST Tran ...!", 1, Where::Erp, "POS_COST", 100}}},
        {"late in collection and late in the cost stage",
         {{"127.0.0.2 連線正常...!", 1, Where::Back, "POS_MASD", 70},
          {"127.0.0.3 連線正常...!", 1, Where::Back, "POS_MAST", 500},
          {"POS_COST Tran ...!", 1, Where::Erp, "POS_COST", 200},
          {"POS_COST Tran ...!", 1}}},
        {"late in each sales pass, then at the first side record",
         {{"Connected Successful..!", 1, Where::Erp, "POS_SUB", 1200},
          {"Connected Successful..!", 2, Where::Erp, "POS_SUBD", 120},
          {"Connected Successful..!", 3, Where::Erp, "POSCHANGE_SUB", 150},
          {"CREDIT_CARD Tran ...!", 1}}},
    };
    expectKilledRunsEndAsOne([] { return sampleStore(killedRunOptions()); }, trials);
}

// The same with rows that cannot move: a card slip of terminal 1 whose number is longer than
// the back column takes (the front column is wider), two hand-keyed slips of one sale without
// receipt and approval numbers, and a gift in the back whose date does not convert. Every run
// holds the bad rows back alone (set back to new); killed runs still end as one uninterrupted
// run, the bad rows held, everything else moved once.
TEST(WholeRun, RunsKilledAmongRowsThatCannotMoveEndAsOneUninterruptedRun)
{
    const auto make = [] {
        auto store = sampleStore(killedRunOptions());
        store->frontExec(1, "ALTER TABLE CREDIT_CARD ALTER CARD_NO TYPE VARCHAR(40)");
        const std::string slip = "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, CARD_NO, TRANS_AMOUNT) VALUES ('113/03/15', ";
        store->frontExec(1, slip + "'T1-0007', '4000123412341234123412341234', '100')");
        store->frontExec(1, slip + "'T1-0008', '4000111122223333', '60')");
        store->frontExec(1, slip + "'T1-0008', '4000444455556666', '40')");
        qv::db::Connection back = store->back.connect();
        back.execute("INSERT INTO POS_GIVE (SAL_DATE, SAL_NO, MCH_NO, SORD, SAL_AMT, QTY, PRICE) "
                     "VALUES ('11x/03/15', 'T1-0009', '01', 1, 10, 1, 10)");
        return store;
    };
    const std::vector<Trial> trials = {
        {"inside collection, inside the first sales pass and inside the side records",
         {{"127.0.0.2 連線正常...!", 1, Where::Back, "POS_MAST", 300},
          {"Connected Successful..!", 1, Where::Erp, "POS_SUB", 600},
          {"CREDIT_CARD Tran ...!", 1, Where::Erp, "CREDIT_CARD", 40},
          {"POS_GIVE Tran ...!", 1, Where::Erp, "POS_GIVE", 10}}},
    };
    expectKilledRunsEndAsOne(make, trials);

    // What the bad rows look like after a run: held, reported, and the other slips moved.
    auto store = make();
    Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
    ASSERT_EQ(agent.wait(120s), std::optional<int>(0));
    qv::db::Connection front = store->front(1);
    // Set back to new, for the next run to try again.
    EXPECT_EQ(qv::test::scalar(front, "SELECT LIST(COALESCE(TRN_CODE, '-')) FROM CREDIT_CARD WHERE SAL_NO = 'T1-0007'"), "");
    EXPECT_EQ(qv::test::scalar(front, "SELECT COUNT(*) FROM CREDIT_CARD WHERE TRN_CODE IS DISTINCT FROM 'Y'"), "1");
    qv::db::Connection erp = store->erp.connect();
    EXPECT_EQ(qv::test::scalar(erp, "SELECT COUNT(*) FROM CREDIT_CARD WHERE SAL_NO = 'T1-0008'"), "2");
    EXPECT_EQ(qv::test::scalar(erp, "SELECT COUNT(*) FROM POS_GIVE WHERE SAL_NO = 'T1-0009'"), "0");
    qv::db::Connection back = store->back.connect();
    EXPECT_EQ(qv::test::scalar(back, "SELECT COALESCE(TRN_CODE, '-') FROM POS_GIVE WHERE SAL_NO = 'T1-0009'"), "-");
    const std::string counts = countsOf(agent);
    EXPECT_NE(counts.find(" rows collected, 1 held back;"), std::string::npos) << counts;
    EXPECT_NE(counts.find(" posted, 1 held back"), std::string::npos) << counts;
    int reported = 0;
    for (const auto& l : agent.lines())
        reported += l == "113/03/15T1-0007前台銷售主檔轉檔失敗.." || l == "POS_GIVE:11x/03/15:T1-0009 轉ERP失敗..!";
    EXPECT_EQ(reported, 2);
}

namespace {

// How an agent loses its store in the middle of a run.
enum class Pause {
    Stopped, // the process stopped (SIGSTOP) for longer than its lease, then woken
    ErpCut,  // its path to the ERP server cut: the heartbeat's renewals get no answer
};

constexpr int kLeaseSeconds = 10;

// Waits until the server sees the lease as stale (its heartbeat older than the holder's limit).
bool leaseStale(TerminalStore& store, std::chrono::seconds within)
{
    const std::string age = "SELECT COALESCE(DATEDIFF(SECOND, HEARTBEAT, CURRENT_TIMESTAMP), -1) FROM QUORVANE_LEASE";
    for (const auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(200ms)) {
        qv::db::Connection erp = store.erp.connect();
        if (std::stol(qv::test::scalar(erp, age)) >= kLeaseSeconds)
            return true;
    }
    return false;
}

// For each point: agent A (the store's own folder) is paused there; once its lease is stale,
// agent B (a second machine: another folder on the same store) takes the store over and runs
// to its end; A is woken (or left cut off) and must end with status 6 having written nothing
// after B's run; one more ordinary run follows. Every table must then hold what one
// uninterrupted run leaves in an identical store.
void expectTakenOverRunsWriteNothing(Pause pause, const std::vector<Point>& points)
{
    const std::string settings = "[agent]\nLEASE_SECONDS=" + std::to_string(kLeaseSeconds) +
                                 "\nLOCK_TIMEOUT=2\nANSWER_TIMEOUT=20\n";
    const auto make = [&] {
        auto store = sampleStore(killedRunOptions());
        store->write("quorvane.ini", settings);
        return store;
    };
    StoreRows uninterrupted;
    {
        auto store = make();
        Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
        ASSERT_EQ(agent.wait(120s), std::optional<int>(0));
        uninterrupted = rowsOf(*store);
    }
    for (const Point& p : points) {
        SCOPED_TRACE(p.describe());
        auto store = make();
        const qv::test::CopiedFolder second(*store);
        // A's ERP connections go through a relay on an address of their own.
        std::optional<qv::test::CuttableRelay> relay;
        if (pause == Pause::ErpCut) {
            relay.emplace("127.0.0.21", qv::test::Bed::host(1));
            const std::string erp = store->erp.database();
            ASSERT_EQ(erp.rfind(qv::test::Bed::host(1) + ":", 0), 0u) << erp;
            qv::sample::writeAgentConfig(store->folder(), {"127.0.0.21" + erp.substr(qv::test::Bed::host(1).size()),
                                                           store->back.database(), qv::test::Bed::password()});
        }
        PointWatch watch(*store, p);
        Process a(QUORVANE_EXECUTABLE, {}, environment(*store));
        std::string why;
        ASSERT_TRUE(watch.reach(a, why)) << why << "\n" << qv::test::joined(a.lines());
        if (pause == Pause::Stopped)
            a.signal(SIGSTOP);
        else
            relay->cut();
        ASSERT_TRUE(leaseStale(*store, 60s));

        Process b(QUORVANE_EXECUTABLE, {}, environment(second.path));
        ASSERT_TRUE(b.wait(300s).has_value());
        EXPECT_TRUE(waitForLine(b, "接手中斷的轉檔:", 1, 1ms) || waitForLine(b, "---------state: 0", 1, 1ms))
            << qv::test::joined(b.lines());
        const StoreRows afterTakeOver = rowsOf(*store);
        if (pause == Pause::Stopped)
            a.signal(SIGCONT);
        EXPECT_EQ(a.wait(120s), std::optional<int>(6)) << qv::test::joined(a.lines());
        EXPECT_TRUE(waitForLine(a, "轉檔已由另一轉檔程式接手,本次不再轉檔..!", 1, 1ms)) << qv::test::joined(a.lines());
        expectSameRows(afterTakeOver, rowsOf(*store), "after the first agent ended");

        // The first agent may have held row locks that the second met: one more run.
        Process last(QUORVANE_EXECUTABLE, {}, environment(second.path));
        ASSERT_EQ(last.wait(120s), std::optional<int>(0)) << qv::test::joined(last.lines());
        EXPECT_EQ(store->runState(), "0");
        expectSameRows(uninterrupted, rowsOf(*store), "after the takeover and one more run");
    }
}

} // namespace

// An agent stopped for longer than its lease at instants of collection and posting loses the
// store to another agent; woken, it writes nothing more and ends with status 6, and nothing
// is lost or doubled.
TEST(WholeRun, AnAgentWokenAfterATakeOverWritesNothing)
{
    expectTakenOverRunsWriteNothing(Pause::Stopped, {{"127.0.0.3 連線正常...!", 1, Where::Back, "POS_MAST", 100},
                                                     {"Connected Successful..!", 1, Where::Erp, "POS_SUB", 400},
                                                     {"CREDIT_CARD Tran ...!", 1, Where::Erp, "CREDIT_CARD", 10},
                                                     {"POS_COST Tran ...!", 1, Where::Erp, "POS_COST", 20}});
}

// The same with the holder cut off from the ERP server: its heartbeat gets no answer, so its
// own deadline passes and its writes (to the back and front databases too) stop there.
TEST(WholeRun, AnAgentCutOffFromTheErpStopsWritingAtItsDeadline)
{
    // Cut during the collection, during the posting's first reads (which wait their whole
    // answer limit, past the deadline) and among the posting's writes.
    expectTakenOverRunsWriteNothing(Pause::ErpCut, {{"127.0.0.2 連線正常...!", 1},
                                                    {"連結就緒..", 1},
                                                    {"Connected Successful..!", 1, Where::Erp, "POS_SUB", 400}});
}
