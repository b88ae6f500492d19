// quorvane-survey --pending against a store with rows in every state: what it tells per
// terminal and per back and ERP table, that it changes nothing (the back and ERP databases
// are read-only while it runs), and that it names a database it cannot open.

#include "TerminalStore.h"
#include "Process.h"
#include "program/AgentEnvironment.h"
#include "program/MetricsText.h"
#include "program/SurveyRun.h"

#include "db/Connection.h"
#include "tools/AgentConfig.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kNoEcho = "192.0.2.1";   // a documentation address: no echo comes back
constexpr const char* kNoServer = "127.0.0.99"; // answers echo, no database server there

struct Typing {
    const char* name;
    // Tables made again with other types than the site's, before the rows go in.
    std::vector<const char*> front, back;
    const char* erpCosts; // the ERP POS_COST
    bool textLineNumbers; // its ORD_NO takes a text that is no number
};

const Typing kSite{"site", {}, {},
                   "CREATE TABLE POS_COST (SAL_DATE VARCHAR(10), ORD_NO INTEGER, P_COST NUMERIC(14,4), "
                   "TRN_CODE CHAR(1))",
                   false};
// Dates of the front as DATE, texts as CHAR, numbers and line numbers as text.
const Typing kOther{
    "other",
    {"DROP TABLE LOC_MAIN", "CREATE TABLE LOC_MAIN (SAL_DATE DATE, SAL_NO CHAR(12), TRN_CODE CHAR(3))"},
    {"DROP TABLE POS_MAIN",
     "CREATE TABLE POS_MAIN (SAL_DATE CHAR(12), SAL_NO CHAR(12), MCH_NO CHAR(6), TRAN_CODE CHAR(6))",
     "DROP TABLE POS_COST", "CREATE TABLE POS_COST (SAL_DATE CHAR(12), P_COST VARCHAR(12), TRN_CODE CHAR(6))",
     "DROP TABLE POS_GIVE", "CREATE TABLE POS_GIVE (SAL_DATE CHAR(12), SAL_NO INTEGER, TRN_CODE CHAR(2))"},
    "CREATE TABLE POS_COST (SAL_DATE CHAR(12), ORD_NO VARCHAR(6), P_COST VARCHAR(12), TRN_CODE VARCHAR(3))",
    true};

void PrintTo(const Typing& typing, std::ostream* out)
{
    *out << typing.name;
}

// The start of a local day "YYYY-MM-DD" in Unix seconds.
double dayStart(const std::string& day)
{
    std::tm t{};
    std::istringstream(day) >> std::get_time(&t, "%Y-%m-%d");
    t.tm_isdst = -1;
    return static_cast<double>(std::mktime(&t));
}

class PendingSurvey : public ::testing::TestWithParam<Typing> {};

// Sets the mode of a bed database (read_only, read_write).
void setMode(const ScratchDatabase& database, const std::string& mode)
{
    ASSERT_EQ(database.setMode(mode), 0) << mode << " " << database.database();
}

SurveyRun survey(const AgentStore& store, const std::vector<std::string>& arguments)
{
    return qv::test::survey(store, arguments, 120s);
}

// "rows oldest" of one state of one table, as the JSON tells it; "-" for no oldest date.
std::string tally(const QJsonObject& place, const char* table, const char* state)
{
    const QJsonObject t = place["tables"].toObject()[table].toObject();
    if (t.contains("error"))
        return "error: " + t["error"].toString().toStdString();
    const QJsonObject s = t[state].toObject();
    if (s.isEmpty())
        return "(no such state)";
    const QJsonValue oldest = s["oldest"];
    return std::to_string(s["rows"].toInt()) + " " + (oldest.isNull() ? "-" : oldest.toString().toStdString());
}

TEST_P(PendingSurvey, TellsEveryStateAndChangesNothing)
{
    const Typing& typing = GetParam();
    TerminalStore store(2);
    store.erp.exec("DROP TABLE MCH_ITEM");
    store.makeRoster({store.host(1), store.host(2), kNoEcho, kNoServer}); // machines 01..04
    for (const char* sql : typing.front)
        store.frontExec(1, sql);
    for (const char* sql : typing.back)
        store.back.exec(sql);
    store.erp.exec(typing.erpCosts);
    store.erp.exec("CREATE TABLE POSTOSALE (SAL_DATE CHAR(10), SAL_NO VARCHAR(12))");
    store.erp.exec("INSERT INTO POSTOSALE VALUES ('2024/03/07', '00007')");

    // Terminal 1: 99/12/31 is the oldest sale (2010), though it sorts last as text.
    const bool frontDates = typing.front.empty();
    const auto day = [&](const char* roc, const char* iso) {
        return frontDates ? "'" + std::string(roc) + "'" : "DATE '" + std::string(iso) + "'";
    };
    store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, TRN_CODE) VALUES (" + day("113/03/14", "2024-03-14") +
                           ", '1', NULL)");
    store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, TRN_CODE) VALUES (" + day("99/12/31", "2010-12-31") +
                           ", '2', '')");
    store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, TRN_CODE) VALUES (" + day("113/03/15", "2024-03-15") +
                           ", '3', '*')");
    store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, TRN_CODE) VALUES (" + day("113/03/01", "2024-03-01") +
                           ", '4', 'Y')");
    store.frontExec(1, "INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, TRN_CODE) VALUES ('113/03/15', '3', '*')");
    store.frontExec(1, "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, TRN_CODE) VALUES ('113/03/14', '1', NULL)");
    // Terminal 2: everything collected.
    store.frontExec(2, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, TRN_CODE) VALUES ('113/03/14', '1', 'Y')");

    for (const char* row : {"'113/03/12', '00001', '01', NULL",   // waiting
                            "'113/03/11', '00002', '01', 'Wait'", // left by a run that did not finish
                            "'113/03/13', '00003', '01', 'True'", // posted
                            "'113/03/09', '00004', '09', NULL",   // held back: no machine 09
                            "NULL, '00005', '01', NULL",          // held back: no date
                            "'1x3/03/08', '00006', '01', NULL",   // held back: a date that does not convert
                            "'113/03/07', '00007', '01', NULL",   // skipped: a sales order
                            "'113/13/45', '00008', '01', NULL"})  // held back: no such day
        store.back.exec("INSERT INTO POS_MAIN (SAL_DATE, SAL_NO, MCH_NO, TRAN_CODE) VALUES (" + std::string(row) + ")");
    // The point-exchange pass never skips a sale.
    store.back.exec("INSERT INTO POS_MAIN_CHG (SAL_DATE, SAL_NO, MCH_NO, TRAN_CODE) VALUES ('113/03/07', '00007', "
                    "'01', NULL)");
    for (const char* row : {"'113/03/05', 1, NULL", "'abc', 2, NULL", "'113/03/01', 3, 'Y'"})
        store.back.exec("INSERT INTO POS_GIVE (SAL_DATE, SAL_NO, TRN_CODE) VALUES (" + std::string(row) + ")");
    for (const char* row : {"'113/03/04', '12.5', NULL", "'113/03/03', '0', 'Wait'", "'113/03/02', NULL, NULL",
                            "'x', '5', NULL", "'113/02/30', '5', NULL", "'113/03/01', '3', 'True'"})
        store.back.exec("INSERT INTO POS_COST (SAL_DATE, P_COST, TRN_CODE) VALUES (" + std::string(row) + ")");
    for (const char* row : {"'2024/03/05', '1', '2.5', 'W'", "'2024/03/04', NULL, '2.5', 'W'",
                            "'2024/03/03', NULL, NULL, 'W'", "'2024/03/01', '1', '1', 'Y'",
                            // held back by an earlier run: mended since, and not
                            "'2024/03/06', '3', '4', 'H'", "'2024/02/28', NULL, '4', 'H'"})
        store.erp.exec("INSERT INTO POS_COST (SAL_DATE, ORD_NO, P_COST, TRN_CODE) VALUES (" + std::string(row) + ")");
    if (typing.textLineNumbers) // a line number that is no number
        store.erp.exec("INSERT INTO POS_COST (SAL_DATE, ORD_NO, P_COST, TRN_CODE) VALUES ('2024/03/02', 'x1', '1', 'W')");

    db::Connection front1 = store.front(1), front2 = store.front(2);
    const std::vector<std::string> fronts1 = snapshot(front1), fronts2 = snapshot(front2);
    front1.close();
    front2.close();
    setMode(store.back, "read_only");
    setMode(store.erp, "read_only");
    const SurveyRun json = survey(store, {"--pending", "--json"});
    const SurveyRun table = survey(store, {"--pending"});
    const SurveyRun metrics = survey(store, {"--pending", "--metrics"});
    setMode(store.back, "read_write");
    setMode(store.erp, "read_write");

    EXPECT_EQ(json.status, 0);
    const QJsonObject report = parsed(json);
    EXPECT_TRUE(report["complete"].toBool());
    const QJsonArray terminals = report["terminals"].toArray();
    ASSERT_EQ(terminals.size(), 4);
    const QJsonObject t1 = terminals[0].toObject(), t2 = terminals[1].toObject();
    const QJsonObject back = report["back"].toObject(), erp = report["erp"].toObject();
    const std::string oldest1 = frontDates ? "99/12/31" : "2010-12-31";
    const std::string held1 = frontDates ? "113/03/15" : "2024-03-15";

    struct Expected {
        const QJsonObject& place;
        const char* where;
        const char* table;
        const char* state;
        std::string tally;
    };
    const std::vector<Expected> expected = {
        {t1, "terminal 1", "LOC_MAIN", "waiting", "2 " + oldest1},
        {t1, "terminal 1", "LOC_MAIN", "held", "1 " + held1},
        {t1, "terminal 1", "LOC_MAST", "held", "1 113/03/15"},
        {t1, "terminal 1", "LOC_MAST", "waiting", "0 -"},
        {t1, "terminal 1", "CREDIT_CARD", "waiting", "1 113/03/14"},
        {t1, "terminal 1", "LOC_MAID", "waiting", "0 -"},
        {t2, "terminal 2", "LOC_MAIN", "waiting", "0 -"},
        {t2, "terminal 2", "LOC_MAIN", "held", "0 -"},
        {back, "back", "POS_MAIN", "waiting", "2 113/03/11"},
        {back, "back", "POS_MAIN", "held", "4 113/03/09"},
        {back, "back", "POS_MAIN", "skipped", "1 113/03/07"},
        {back, "back", "POS_MAIN_CHG", "waiting", "1 113/03/07"},
        {back, "back", "POS_MAIN_CHG", "skipped", "0 -"},
        {back, "back", "POS_MAID", "waiting", "0 -"},
        {back, "back", "POS_GIVE", "waiting", "1 113/03/05"},
        {back, "back", "POS_GIVE", "held", "1 -"},
        {back, "back", "CREDIT_CARD", "waiting", "0 -"},
        {back, "back", "POS_COST", "waiting", "1 113/03/04"},
        {back, "back", "POS_COST", "skipped", "2 113/03/02"},
        {back, "back", "POS_COST", "held", "2 113/02/30"},
        {erp, "ERP", "POS_COST", "waiting", "3 2024/03/03"},
        {erp, "ERP", "POS_COST", "held", typing.textLineNumbers ? "3 2024/02/28" : "2 2024/02/28"},
    };
    for (const Expected& e : expected)
        EXPECT_EQ(tally(e.place, e.table, e.state), e.tally) << e.where << " " << e.table << " " << e.state;

    EXPECT_TRUE(t1["reachable"].toBool());
    EXPECT_EQ(t1["terminal"].toString().toStdString(), "01,[" + store.host(1) + "]");
    const QJsonObject noEcho = terminals[2].toObject(), noServer = terminals[3].toObject();
    EXPECT_FALSE(noEcho["reachable"].toBool());
    EXPECT_TRUE(noEcho["tables"].toObject().isEmpty());
    EXPECT_FALSE(noServer["reachable"].toBool());
    EXPECT_NE(noServer["error"].toString().toStdString().find("cannot be opened"), std::string::npos)
        << noServer["error"].toString().toStdString();
    EXPECT_NE(back["tables"].toObject()["CREDIT_CARD"].toObject()["note"].toString().toStdString().find("not created"),
              std::string::npos);

    // The same for Prometheus: promtool takes it, and each table's rows and the age of its
    // oldest row (from the start of its sale date) are those of the JSON.
    EXPECT_EQ(metrics.status, 0);
    const fs::path metricsFile = store.folder() / "pending.prom";
    std::ofstream(metricsFile) << joined(metrics.lines);
    if (installed("promtool")) {
        EXPECT_EQ(promtoolRefusal(metricsFile), "");
    }
    const Samples pending = samplesOf(readFile(metricsFile));
    const auto placeLabels = [](const QJsonObject& place, const char* kind) {
        const std::string where = place.contains("terminal") ? place["terminal"].toString().toStdString()
                                  : std::string(kind) == "back" ? "back"
                                                                : "ERP";
        return std::string("place=\"") + kind + "\",where=\"" + where + "\"";
    };
    const double taken = sampleOr(pending, "quorvane_pending_survey_timestamp_seconds");
    for (const Expected& e : expected) {
        const char* kind = &e.place == &back ? "back" : &e.place == &erp ? "erp" : "terminal";
        const std::string labels =
            "{" + placeLabels(e.place, kind) + ",table=\"" + e.table + "\",state=\"" + e.state + "\"}";
        SCOPED_TRACE(labels);
        EXPECT_EQ(sampleOr(pending, "quorvane_pending_rows" + labels), std::stod(e.tally));
        const std::string age = "quorvane_pending_oldest_age_seconds" + labels;
        EXPECT_EQ(sampleOr(pending, age) >= 0, !e.tally.ends_with(" -"));
    }
    const auto ageOf = [&](const QJsonObject& place, const char* kind, const char* name, const char* state) {
        return sampleOr(pending, "quorvane_pending_oldest_age_seconds{" + placeLabels(place, kind) + ",table=\"" +
                                     name + "\",state=\"" + state + "\"}");
    };
    EXPECT_NEAR(taken, static_cast<double>(std::time(nullptr)), 120);
    EXPECT_EQ(ageOf(t1, "terminal", "LOC_MAIN", "waiting"), taken - dayStart("2010-12-31"));
    EXPECT_EQ(ageOf(back, "back", "POS_MAIN", "held"), taken - dayStart("2024-03-09"));
    EXPECT_EQ(sampleOr(pending, "quorvane_pending_complete"), 1);
    EXPECT_EQ(sampleOr(pending, "quorvane_pending_database_read{" + placeLabels(noServer, "terminal") + "}"), 0);

    // The same as one table for a person.
    EXPECT_EQ(table.status, 0);
    const auto hasLine = [&](const std::string& start, const std::string& then) {
        return std::ranges::any_of(table.lines, [&](const std::string& line) {
            return line.starts_with(start) && line.find(then, start.size()) != std::string::npos;
        });
    };
    const std::string n1 = "01,[" + store.host(1) + "]", n2 = "02,[" + store.host(2) + "]";
    for (const auto& [start, then] : std::vector<std::pair<std::string, std::string>>{
             {n1, "LOC_MAIN"}, {n1, "CREDIT_CARD"}, {n2, "nothing waits"},
             {std::string("03,[") + kNoEcho + "]", "not reachable: "},
             {std::string("04,[") + kNoServer + "]", "not reachable: cannot be opened"},
             {"back ", "POS_MAIN"}, {"back ", "POS_COST"}, {"ERP ", "POS_COST"}})
        EXPECT_TRUE(hasLine(start, then)) << start << " ... " << then << "\n" << joined(table.lines);
    EXPECT_FALSE(hasLine(n1, "LOC_MAID")) << "a table where nothing waits has no line";

    // Nothing written: the fronts hold what they held, the agent's own tables were not made.
    front1.open();
    front2.open();
    EXPECT_EQ(snapshot(front1), fronts1);
    EXPECT_EQ(snapshot(front2), fronts2);
    for (ScratchDatabase* database : {&store.back, &store.erp}) {
        db::Connection c = database->connect();
        EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('CREDIT_CARD', "
                            "'QUORVANE_LEASE')"),
                  "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Typings, PendingSurvey, ::testing::Values(kSite, kOther),
                         [](const auto& param) { return std::string(param.param.name); });

// A database that cannot be opened is named, the rest is told, and the status says the
// report is not complete.
TEST(PendingSurveyFailures, NamesADatabaseItCannotOpen)
{
    struct Case {
        const char* broken;
        bool terminalsTold;
    };
    for (const Case& c : {Case{"back", true}, Case{"erp", false}}) {
        SCOPED_TRACE(c.broken);
        TerminalStore store(1);
        const std::string missing = "127.0.0.1:/nonexistent/quorvane-missing.fdb";
        const bool back = std::string(c.broken) == "back";
        sample::writeAgentConfig(store.folder(), {back ? store.erp.database() : missing,
                                                  back ? missing : store.back.database(), Bed::password()});
        const SurveyRun run = survey(store, {"--pending", "--json"});
        EXPECT_EQ(run.status, 1);
        const QJsonObject report = parsed(run);
        EXPECT_FALSE(report["complete"].toBool());
        const QJsonObject place = report[c.broken].toObject();
        EXPECT_EQ(place["database"].toString().toStdString(), missing);
        EXPECT_NE(place["error"].toString().toStdString().find("quorvane-missing.fdb"), std::string::npos)
            << place["error"].toString().toStdString();
        EXPECT_EQ(report["terminals"].toArray().size(), c.terminalsTold ? 1 : 0);
        EXPECT_TRUE(report[back ? "erp" : "back"].toObject()["error"].isNull());
        // For Prometheus: the survey is not complete, and the database was not read.
        const SurveyRun metrics = survey(store, {"--pending", "--metrics"});
        EXPECT_EQ(metrics.status, 1);
        const Samples pending = samplesOf(joined(metrics.lines));
        EXPECT_EQ(sampleOr(pending, "quorvane_pending_complete"), 0);
        EXPECT_EQ(sampleOr(pending, back ? "quorvane_pending_database_read{place=\"back\",where=\"back\"}"
                                         : "quorvane_pending_database_read{place=\"erp\",where=\"ERP\"}"),
                  0);
    }
}

// The survey's default mode only reads: against back and ERP databases that are read-only it
// still counts every table, tells the control tables the agent would create as missing
// (creating none), and shows a card number only as its first six and last four digits, an
// expiry date not at all and a member's identifier by its last four characters.
TEST(Survey, EveryModeOnlyReadsAndMasksCardValues)
{
    TerminalStore store(1);
    sample::SampleOptions options;
    options.sales = 3;
    store.fillSample(1, options);
    store.frontExec(1, "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, CARD_NO, CARD_EXPIRE_DATE, TRANS_AMOUNT) "
                       "VALUES ('113/03/15', 'T1-0001', '4000123456781234', '2612', '10')");
    store.erp.exec("CREATE TABLE MEMBER (MEMBER_ID VARCHAR(20), CARD_ID VARCHAR(20))");
    store.erp.exec("INSERT INTO MEMBER VALUES ('M000987654', 'C000112233')");
    setMode(store.back, "read_only");
    setMode(store.erp, "read_only");
    const SurveyRun run = survey(store, {"--rows", "5"});
    setMode(store.back, "read_write");
    setMode(store.erp, "read_write");
    std::string out;
    for (const std::string& line : run.lines)
        out += line + "\n";
    EXPECT_EQ(run.status, 0) << out;
    for (const char* shown : {"400012******1234", "******7654", "******2233", "CREDIT_CARD missing", "LOC_MAIN 3",
                              "QUORVANE_LEASE missing"})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    for (const char* hidden : {"4000123456781234", "2612", "M000987654", "C000112233"})
        EXPECT_EQ(out.find(hidden), std::string::npos) << hidden << "\n" << out;
    db::Connection erp = store.erp.connect();
    EXPECT_EQ(scalar(erp, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('QUORVANE_LEASE', "
                          "'CREDIT_CARD')"),
              "0");
    db::Connection back = store.back.connect();
    EXPECT_EQ(scalar(back, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'CREDIT_CARD'"), "0");
}

} // namespace
} // namespace qv::test
