// quorvane-survey --reconcile on a store that one agent run brought from two terminals into
// the ERP database, after the mishaps a store meets (a sale deleted by hand, an ERP restored
// from a backup, a line changed in the ERP, a line the posting leaves out, a sale twice),
// with rows waiting at every step, a terminal off and two days; and --requeue, which sends
// back to posting what a run can mend, never while a run holds the store.

#include "AgentEnvironment.h"
#include "Process.h"
#include "TerminalStore.h"
#include "program/SurveyRun.h"

#include "app/ConnectionRegistry.h"
#include "app/Lease.h"
#include "db/Connection.h"
#include "tools/Reconcile.h"
#include "tools/SampleStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Answers echo requests on the loopback, and no database server listens there.
constexpr const char* kDeadTerminal = "127.0.0.9";
constexpr const char* kDays = "2024-03-15..2024-03-16";

SurveyRun survey(const AgentStore& store, const std::vector<std::string>& arguments)
{
    return qv::test::survey(store, arguments, 300s);
}

// A case of the store: what is done to one sale after the agent's run, and what the
// reconciliation names it by ("" for a sale that only waits).
struct Case {
    const char* what;
    int terminal;
    int sale;
    std::vector<std::string> statements; // %s stands for the sale number
    std::string kind;                    // its difference, "left out", or "" (waiting)
    bool mendedByRequeue;
};

std::string withSale(std::string sql, const std::string& saleNo)
{
    const std::size_t at = sql.find("%s");
    return at == std::string::npos ? sql : sql.replace(at, 2, saleNo);
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all = {
        {"deleted from the back by hand",
         1,
         1,
         {"back:DELETE FROM POS_MAST WHERE SAL_NO = '%s'", "back:DELETE FROM POS_MAIN WHERE SAL_NO = '%s'"},
         "not collected",
         false},
        {"posted, then lost from the ERP",
         1,
         2,
         {"erp:DELETE FROM POS_SUB WHERE SAL_NO = '%s'", "erp:DELETE FROM POS_MASTER WHERE SAL_NO = '%s'"},
         "not posted",
         true},
        {"posted, then lost from the ERP, second day",
         2,
         2,
         {"erp:DELETE FROM POS_SUB WHERE SAL_NO = '%s'", "erp:DELETE FROM POS_MASTER WHERE SAL_NO = '%s'"},
         "not posted",
         true},
        {"a line's amount changed in the ERP",
         1,
         7,
         {"erp:UPDATE POS_SUB SET AMT = AMT + 1 WHERE SAL_NO = '%s' AND ORD_NO = '001'"},
         "posted otherwise",
         true},
        {"a line the posting cannot read",
         1,
         8,
         {"back:INSERT INTO POS_MAST (SAL_DATE, SAL_NO, ORD_NO, PDC_NO, AMT) SELECT SAL_DATE, SAL_NO, '099', PDC_NO, "
          "NULL FROM POS_MAST WHERE SAL_NO = '%s' AND ORD_NO = '001'"},
         "left out",
         false},
        {"twice in the back",
         1,
         10,
         {"back:INSERT INTO POS_MAIN SELECT * FROM POS_MAIN WHERE SAL_NO = '%s'"},
         "twice",
         false},
        {"held back by a failed posting",
         1,
         11,
         {"back:UPDATE POS_MAIN SET TRAN_CODE = NULL WHERE SAL_NO = '%s'"},
         "",
         false},
        {"taken by a posting that did not finish",
         1,
         13,
         {"back:UPDATE POS_MAIN SET TRAN_CODE = 'Wait' WHERE SAL_NO = '%s'"},
         "",
         false},
        {"taken by a collection that did not finish",
         2,
         1,
         {"front2:UPDATE LOC_MAIN SET TRN_CODE = '*' WHERE SAL_NO = '%s'"},
         "",
         false},
        {"new at the terminal", 2, 7, {"front2:UPDATE LOC_MAST SET TRN_CODE = NULL WHERE SAL_NO = '%s'"}, "", false},
    };
    return all;
}

class Reconciliation : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<TerminalStore>(2);
        sample::SampleOptions day1, day2;
        day1.sales = day2.sales = 14;
        day1.linesPerSale = day2.linesPerSale = 3;
        day2.day = "113/03/16";
        store->fillSample(1, day1);
        store->fillSample(2, day2);
        store->prepareSamplePosting(day1, {store->host(1), store->host(2), kDeadTerminal});
        runAgent();
        for (const Case& c : cases())
            for (const std::string& statement : c.statements) {
                const std::string sql =
                    withSale(statement.substr(statement.find(':') + 1), sample::saleNo(c.terminal, c.sale));
                const std::string where = statement.substr(0, statement.find(':'));
                if (where == "back")
                    store->back.exec(sql);
                else if (where == "erp")
                    store->erp.exec(sql);
                else
                    store->frontExec(2, sql);
            }
    }

    void runAgent()
    {
        Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
        ASSERT_EQ(agent.wait(300s), std::optional<int>(0));
    }

    // The sale numbers the report names under each kind ("left out" included), each as often
    // as it is named.
    static std::multiset<std::string> named(const QJsonObject& report)
    {
        std::multiset<std::string> out;
        for (const QJsonValue& d : report["differences"].toArray())
            out.insert(d["kind"].toString().toStdString() + " " + d["saleNo"].toString().toStdString());
        for (const QJsonValue& l : report["leftOut"].toArray())
            out.insert("left out " + l["saleNo"].toString().toStdString());
        return out;
    }

    static std::multiset<std::string> expected(bool afterRequeue)
    {
        std::multiset<std::string> out;
        for (const Case& c : cases())
            if (!c.kind.empty() && !(afterRequeue && c.mendedByRequeue))
                out.insert(c.kind + " " + sample::saleNo(c.terminal, c.sale));
        return out;
    }

    std::unique_ptr<TerminalStore> store;
};

TEST_F(Reconciliation, NamesEachCaseOnceAndRequeueLeavesWhatOnlyAPersonCanMend)
{
    db::Connection erp = store->erp.connect(), back = store->back.connect();
    const std::vector<std::string> before = snapshot(erp), backBefore = snapshot(back);

    const SurveyRun json = survey(*store, {"--reconcile", kDays, "--json"});
    const SurveyRun table = survey(*store, {"--reconcile", kDays});
    EXPECT_EQ(json.status, 3) << json.text();
    EXPECT_EQ(table.status, 3);
    const QJsonObject report = parsed(json);
    EXPECT_EQ(named(report), expected(false)) << json.text();
    EXPECT_FALSE(report["complete"].toBool());
    EXPECT_FALSE(report["reconciles"].toBool());
    const QJsonArray unreached = report["unreached"].toArray();
    ASSERT_EQ(unreached.size(), 1);
    EXPECT_NE(unreached[0]["terminal"].toString().toStdString().find(kDeadTerminal), std::string::npos);

    // The text names each case once, in a line of its own with its kind; what only waits is
    // counted per terminal and day, never named.
    const std::string text = table.text();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const std::string saleNo = sample::saleNo(c.terminal, c.sale);
        int lines = 0;
        for (const std::string& l : table.lines)
            if (l.find(" " + saleNo + " ") != std::string::npos) {
                ++lines;
                EXPECT_NE(l.find(c.kind == "left out" ? "line 099" : c.kind), std::string::npos) << l;
            }
        EXPECT_EQ(lines, c.kind.empty() ? 0 : 1) << text;
    }
    long waiting = 0;
    for (const QJsonValue& d : report["days"].toArray())
        waiting += d["waiting"].toInt();
    EXPECT_EQ(waiting, 4) << json.text();
    EXPECT_NE(text.find("2024-03-16"), std::string::npos);
    EXPECT_NE(text.find(kDeadTerminal), std::string::npos);

    // Nothing was written.
    EXPECT_EQ(snapshot(erp), before);
    EXPECT_EQ(snapshot(back), backBefore);

    // While another process holds the store's lease, or the run state says a run holds it,
    // the requeue refuses and writes nothing.
    {
        app::RunLease lease([folder = store->folder()] { return app::loadConnection(folder, "Druvik"); },
                            app::LeaseIdentity::ofThisProcess());
        ASSERT_NE(lease.claim().outcome, app::RunLease::Claim::HeldByOther);
        const SurveyRun refused = survey(*store, {"--reconcile", kDays, "--requeue"});
        EXPECT_EQ(refused.status, 6) << refused.text();
        EXPECT_NE(refused.text().find("(pid "), std::string::npos) << refused.text();
        lease.release();
    }
    for (const char* state : {"1", "2"}) {
        store->setRunState(state);
        const SurveyRun refused = survey(*store, {"--reconcile", kDays, "--requeue"});
        EXPECT_EQ(refused.status, 6) << state << "\n" << refused.text();
    }
    store->setRunState("0");
    EXPECT_EQ(snapshot(back), backBefore);

    const SurveyRun requeued = survey(*store, {"--reconcile", kDays, "--requeue"});
    EXPECT_EQ(requeued.status, 0) << requeued.text();
    for (const Case& c : cases())
        EXPECT_EQ(requeued.text().find("queued 2024-03-1" + std::to_string(c.terminal == 1 ? 5 : 6) + " " +
                                       sample::saleNo(c.terminal, c.sale)) != std::string::npos,
                  c.mendedByRequeue)
            << c.what << "\n"
            << requeued.text();

    runAgent();
    const SurveyRun after = survey(*store, {"--reconcile", kDays, "--json"});
    EXPECT_EQ(after.status, 3);
    EXPECT_EQ(named(parsed(after)), expected(true)) << after.text();
}

// The requeue acts only on a whole comparison: when a database or a table could not be read,
// a sale could read as lost while it stands in the ERP. It queues nothing and ends with
// status 1 (it used to say "no sale to post again" and end with 0).
TEST(ReconciliationRequeue, QueuesNothingWhenSomethingCouldNotBeRead)
{
    struct Unreadable {
        const char* what;
        const char* file;
        const char* text;
    };
    const Unreadable unreadables[] = {
        {"the ERP database cannot be opened", "connections.ini", "[Druvik]\nDatabase=127.0.0.1:/nonexistent/erp.fdb\n"},
        {"the back database cannot be opened", "FormPosTran.ini", "[Con]\nSource=127.0.0.1:/nonexistent/back.fdb\n"},
        {"the back's sales tables cannot be read", nullptr, nullptr},
    };
    for (const Unreadable& c : unreadables) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        store.prepare("0");
        if (c.file)
            store.write(c.file, c.text);
        const SurveyRun run = survey(store, {"--reconcile", kDays, "--requeue"});
        EXPECT_EQ(run.status, 1) << run.text();
        EXPECT_NE(run.text().find("requeue: nothing queued: "), std::string::npos) << run.text();
        EXPECT_EQ(run.text().find("no sale to post again"), std::string::npos) << run.text();
        EXPECT_EQ(store.runState(), "0");
    }
}

// A day of 5,000 sales on two terminals is read with the statements of a day without a sale:
// each table once, none per sale.
TEST(ReconciliationCost, ReadsEachTableOncePerDay)
{
    TerminalStore store(2);
    sample::SampleOptions options;
    options.sales = 2500;
    options.linesPerSale = 2;
    for (int t = 1; t <= 2; ++t)
        store.fillSample(t, options);
    store.prepareSamplePosting(options, {store.host(1), store.host(2)});

    const auto statements = [&](long day, survey::ReconcileReport& report) {
        std::vector<std::string> sent;
        survey::ReconcileOptions o;
        o.range = {day, day};
        o.observer = [&](const std::string& sql) { sent.push_back(sql); };
        report = survey::reconcile(store.folder(), o);
        return sent;
    };
    survey::ReconcileReport busy, empty;
    const std::vector<std::string> busyDay = statements(20240315, busy);
    const std::vector<std::string> emptyDay = statements(20240314, empty);
    EXPECT_TRUE(busy.complete()) << (busy.errors.empty() ? "" : busy.errors.front());
    long sales = 0;
    for (const survey::TerminalDay& d : busy.days)
        sales += d.totals[0].sales;
    EXPECT_GE(sales, 5000);
    EXPECT_EQ(busyDay.size(), emptyDay.size());
}

// Stores type their tables their own way: text with trailing blanks, amounts as text or
// floating numbers, ERP dates as DATE and sale numbers as INTEGER. A sale is matched all the
// same by its date and trimmed number, and its amounts by value.
struct Typing {
    const char* name;
    std::vector<const char*> front, back, erp; // tables made again before the rows go in
};

void PrintTo(const Typing& typing, std::ostream* out)
{
    *out << typing.name;
}

class ReconciliationTyping : public ::testing::TestWithParam<Typing> {};

TEST_P(ReconciliationTyping, MatchesSalesWhateverTheColumnTypes)
{
    const Typing& typing = GetParam();
    TerminalStore store(1);
    store.erp.exec("DROP TABLE MCH_ITEM");
    {
        db::Connection erp = store.erp.connect();
        sample::applySchema(erp, sample::defaultSiteFolder() / "erp.sql");
    }
    store.erp.exec("INSERT INTO MCH_ITEM (MCH_NO, MCH_IP) VALUES ('01', '" + store.host(1) + "')");
    for (const char* sql : typing.front)
        store.frontExec(1, sql);
    for (const char* sql : typing.back)
        store.back.exec(sql);
    for (const char* sql : typing.erp)
        store.erp.exec(sql);

    // 1001 reconciles; 1002 the ERP lost; 1003 stands in the ERP alone; 1004's line differs;
    // 1005 was stored with blanks around its number and a date without leading zeros.
    for (const char* row : {"'113/03/15', '1001', '01', 100, 'Y'", "'113/03/15', '1002', '01', 50, 'Y'",
                            "'113/03/15', '1004', '01', 30, 'Y'", "'113/3/15', ' 1005 ', '01', 20, 'Y'"})
        store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, MCH_NO, SAL_AMT, TRN_CODE) VALUES (" +
                               std::string(row) + ")");
    for (const char* row : {"'113/03/15', '1001', '01', '100', 'True'", "'113/03/15', '1002', '01', '50', 'True'",
                            "'113/03/15', '1004', '01', '30', 'True'", "'113/3/15', ' 1005 ', '01', '20', 'True'"})
        store.back.exec("INSERT INTO POS_MAIN (SAL_DATE, SAL_NO, MCH_NO, SAL_AMT, TRAN_CODE) VALUES (" +
                        std::string(row) + ")");
    for (const char* row : {"'113/03/15', '1001', '001', '100'", "'113/03/15', '1002', '001', '50'",
                            "'113/03/15', '1004', '001', '30'", "'113/3/15', ' 1005 ', '001', '20'"})
        store.back.exec("INSERT INTO POS_MAST (SAL_DATE, SAL_NO, ORD_NO, AMT) VALUES (" + std::string(row) + ")");
    for (const char* row : {"'2024/03/15', '1001', '01', 100", "'2024/03/15', '1003', '01', 70",
                            "'2024/03/15', '1004', '01', 30", "'2024/3/15', '1005', '01', 20"})
        store.erp.exec("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MCH_NO, SAL_AMT) VALUES (" + std::string(row) + ")");
    for (const char* row : {"'2024/03/15', '1001', '001', 100", "'2024/03/15', '1003', '001', 70",
                            "'2024/03/15', '1004', '001', 31", "'2024/3/15', '1005', '001', 20"})
        store.erp.exec("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, AMT) VALUES (" + std::string(row) + ")");

    survey::ReconcileOptions options;
    options.range = {20240315, 20240315};
    const survey::ReconcileReport report = survey::reconcile(store.folder(), options);
    EXPECT_TRUE(report.complete()) << (report.errors.empty() ? "" : report.errors.front());
    std::multiset<std::string> named;
    for (const survey::Finding& f : report.findings)
        named.insert(std::string(survey::differenceName(f.kind)) + " " + f.saleNo);
    EXPECT_EQ(named, (std::multiset<std::string>{"not posted 1002", "ERP only 1003", "posted otherwise 1004"}));
    ASSERT_EQ(report.days.size(), 1u);
    const survey::TerminalDay& day = report.days.front();
    EXPECT_EQ(day.terminal, "01");
    EXPECT_EQ(day.totals[0].sales, 4);
    EXPECT_DOUBLE_EQ(day.totals[1].saleAmount, 200);
    EXPECT_DOUBLE_EQ(day.totals[2].lineAmount, 221);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ReconciliationTyping,
    ::testing::Values(
        Typing{"site", {}, {}, {}},
        Typing{"other",
               {"DROP TABLE LOC_MAIN",
                "CREATE TABLE LOC_MAIN (SAL_DATE CHAR(12), SAL_NO CHAR(12), MCH_NO CHAR(4), SAL_AMT NUMERIC(12,2), "
                "TRN_CODE CHAR(3))"},
               {"DROP TABLE POS_MAIN",
                "CREATE TABLE POS_MAIN (SAL_DATE CHAR(12), SAL_NO CHAR(12), MCH_NO CHAR(6), SAL_AMT VARCHAR(12), "
                "TRAN_CODE CHAR(6))",
                "DROP TABLE POS_MAST",
                "CREATE TABLE POS_MAST (SAL_DATE CHAR(12), SAL_NO CHAR(12), ORD_NO CHAR(3), PDC_NO CHAR(8), AMT "
                "VARCHAR(12))"},
               {"DROP TABLE POS_MASTER",
                "CREATE TABLE POS_MASTER (SAL_DATE DATE, SAL_NO INTEGER, MCH_NO CHAR(4), SAL_AMT DOUBLE PRECISION)",
                "DROP TABLE POS_SUB",
                "CREATE TABLE POS_SUB (SAL_DATE DATE, SAL_NO INTEGER, ORD_NO INTEGER, AMT NUMERIC(12,2))"}}),
    [](const ::testing::TestParamInfo<Typing>& typed) { return std::string(typed.param.name); });

// The days on the command line: real calendar days, the first not after the last; anything
// else is a wrong command line (status 2) before a database is opened.
TEST(ReconciliationDays, TakesOnlyRealDaysInOrder)
{
    struct DayCase {
        const char* text;
        long from, to; // 0: refused
    };
    const DayCase dayCases[] = {
        {"2024-03-15", 20240315, 20240315},
        {"2024-02-28..2024-03-01", 20240228, 20240301},
        {"2024-02-29", 20240229, 20240229},
        {"2023-02-29", 0, 0},
        {"2024-13-01", 0, 0},
        {"2024-3-5", 0, 0},
        {"113/03/15", 0, 0},
        {"2024-03-16..2024-03-15", 0, 0},
        {"2024-03-15..", 0, 0},
        {"2024-03-15x", 0, 0},
    };
    for (const DayCase& c : dayCases) {
        SCOPED_TRACE(c.text);
        const std::optional<survey::DayRange> range = survey::parseDayRange(c.text);
        EXPECT_EQ(range ? range->from : 0, c.from);
        EXPECT_EQ(range ? range->to : 0, c.to);
    }
    const AgentStore nowhere; // its folder names databases that are never opened for a wrong line
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"--reconcile", "2023-02-29"},
                                               {"--requeue"},
                                               {"--reconcile", "--requeue", "--json"},
                                               {"--pending", "--reconcile"}}) {
        const SurveyRun run = survey(nowhere, arguments);
        EXPECT_EQ(run.status, 2) << arguments.back();
    }
}

} // namespace
} // namespace qv::test
