#include "post/StageSupport.h"

#include "post/LaterStages.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::ErpTypes;
using qv::test::kSideStages;
using qv::test::Literals;
using qv::test::PostingStore;
using qv::test::Statements;

namespace {

// The stage a case is about: one of the side-record stages, the back cost rows (part A of the
// cost stage) or the ERP cost rows left waiting (part B).
enum class Kind { Cards, Gifts, Rolls, BackCosts, ErpCosts };

const char* tableOf(Kind kind)
{
    switch (kind) {
    case Kind::Cards:
        return "CREDIT_CARD";
    case Kind::Gifts:
        return "POS_GIVE";
    case Kind::Rolls:
        return "POS_DISROL";
    default:
        return "POS_COST";
    }
}

bool isCost(Kind kind)
{
    return kind == Kind::BackCosts || kind == Kind::ErpCosts;
}

const char* const kSales[3] = {"00011", "00012", "00013"};

// Three rows of the stage, one for each sale of kSales, the one at `at` with `bad`; costs come
// with an ERP line of their sale (costs 12 and 11).
void addRows(PostingStore& store, Kind kind, int at, const Literals& bad)
{
    for (int i = 0; i < 3; ++i) {
        const Literals& values = i == at ? bad : Literals{};
        switch (kind) {
        case Kind::Cards:
            test::addSideRow(store, kSideStages[0], kSales[i], 1, values);
            break;
        case Kind::Gifts:
            test::addSideRow(store, kSideStages[1], kSales[i], 1, values);
            break;
        case Kind::Rolls:
            test::addSideRow(store, kSideStages[2], kSales[i], 1, values);
            break;
        case Kind::BackCosts:
            test::addCost(store, kSales[i], 1, "7", values);
            break;
        case Kind::ErpCosts:
            test::insertRow(store.erp, "POS_COST",
                            {{"SAL_DATE", "'2024/03/15'"},
                             {"SAL_NO", test::quoted(kSales[i])},
                             {"ORD_NO", "1"},
                             {"PROD_ID", "'4710012'"},
                             {"P_COST", "7"},
                             {"TRN_CODE", "'W'"}},
                            values);
            break;
        }
        if (isCost(kind))
            test::addErpLine(store, kSales[i], "001");
    }
}

// What the stage left, one part per line: the back marks "<SAL_NO>:<TRN_CODE>" ("-" for
// null), the ERP rows "<SAL_NO>" (costs "<SAL_NO>:<TRN_CODE>"), and for costs the lines'
// "<SAL_NO>=<AVG_COST>/<STD_COST>".
std::string left(PostingStore& store, Kind kind)
{
    const std::string table = tableOf(kind);
    std::string out = store.backScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) || ':' || "
                                       "COALESCE(TRIM(TRN_CODE), '-') AS k FROM " +
                                       table + " ORDER BY SAL_NO)") +
                      "\n";
    out += store.erpScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) " +
                           std::string(isCost(kind) ? "|| ':' || TRIM(TRN_CODE) " : "") + "AS k FROM " + table +
                           " ORDER BY SAL_NO)") +
           "\n";
    if (isCost(kind))
        out +=
            store.erpScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) || '=' || "
                            "CAST(CAST(AVG_COST AS DOUBLE PRECISION) AS INTEGER) || '/' || "
                            "CAST(CAST(STD_COST AS DOUBLE PRECISION) AS INTEGER) AS k FROM POS_SUB ORDER BY SAL_NO)") +
            "\n";
    return out;
}

// What left() must give after a run in which the row of sale kSales[at] was held back and
// the others moved.
std::string expectedLeft(Kind kind, int at)
{
    std::string back, erp, lines;
    for (int i = 0; i < 3; ++i) {
        const std::string sale = kSales[i], sep = i ? " " : "";
        const bool held = i == at;
        if (kind != Kind::ErpCosts)
            back += sep + sale + ":" + (held ? "-" : kind == Kind::BackCosts ? "True" : "Y");
        if (kind == Kind::ErpCosts)
            erp += sep + sale + (held ? ":H" : ":Y");
        else if (!held)
            erp += (erp.empty() ? "" : " ") + sale + (kind == Kind::BackCosts ? ":Y" : "");
        lines += sep + sale + (held ? "=12/11" : "=7/7");
    }
    return back + "\n" + erp + "\n" + (isCost(kind) ? lines + "\n" : "");
}

// The log of a whole run with nothing in the sales passes and one held-back row.
std::string runLog(Kind kind, const std::string& reported)
{
    std::string stages = test::kLaterStageLines;
    const std::string after = std::string(tableOf(kind)) + " Tran ...!\n";
    stages.insert(stages.find(after) + after.size(), reported);
    return test::frameLines("09:30:15") + stages + "資料轉移完成..!\n";
}

// The statements a run sends to try a row of the stage on the ERP database: its look-ups,
// for the waiting ERP costs the line updates.
std::string attempts(Kind kind)
{
    switch (kind) {
    case Kind::BackCosts:
        return "erp: Select * from POS_COST";
    case Kind::ErpCosts:
        return "erp: UPDATE POS_SUB";
    default:
        return std::string("erp: SELECT * FROM ") + tableOf(kind) + " WHERE";
    }
}

} // namespace

// A row that cannot be moved fails alone, wherever it stands among the stage's rows: it is
// reported with its values as read, held back (a back row loses its mark, an ERP cost is held
// at 'H'), counted, and the run goes on to its end. The next run tries that row alone again and
// adds no ERP row.
TEST(BadRows, ARowThatCannotMoveFailsAloneAndTheRunGoesOn)
{
    struct Case {
        const char* what;
        Kind kind;
        int at;           // where the bad row stands: 0 first, 1 middle, 2 last
        Literals bad;     // what is wrong with it
        bool refused;     // the ERP table refuses a MAN_CODE (PROD_ID for costs) 'BAD'
        bool typedOnly;   // its value fails only against the other column types
        const char* date; // its SAL_DATE as the line shows it
        int retried;      // statements the next run sends to try it again
    };
    const Case cases[] = {
        {"card, date without a year", Kind::Cards, 0, {{"SAL_DATE", "'/03/15'"}}, false, false, "/03/15", 0},
        {"card the ERP refuses", Kind::Cards, 1, {{"MAN_CODE", "'BAD'"}}, true, false, "113/03/15", 1},
        {"card, amount that is no number", Kind::Cards, 2, {{"TRANS_AMOUNT", "'SECRET'"}}, false, true, "113/03/15", 1},
        {"gift, year not a number", Kind::Gifts, 1, {{"SAL_DATE", "'abc/03/15'"}}, false, false, "abc/03/15", 0},
        {"gift the ERP refuses", Kind::Gifts, 2, {{"MAN_CODE", "'BAD'"}}, true, false, "113/03/15", 1},
        {"gift, SORD too long", Kind::Gifts, 0, {{"SORD", "12345"}}, false, true, "113/03/15", 1},
        {"roll, year with a blank", Kind::Rolls, 2, {{"SAL_DATE", "'113 /03/15'"}}, false, false, "113 /03/15", 0},
        {"roll the ERP refuses", Kind::Rolls, 0, {{"MAN_CODE", "'BAD'"}}, true, false, "113/03/15", 1},
        {"roll, SORD that is no number", Kind::Rolls, 1, {{"SORD", "'x'"}}, false, true, "113/03/15", 1},
        {"back cost, empty date", Kind::BackCosts, 1, {{"SAL_DATE", "''"}}, false, false, "", 0},
        {"back cost the ERP refuses", Kind::BackCosts, 0, {{"PROD_ID", "'BAD'"}}, true, false, "113/03/15", 1},
        {"back cost, ORD_NO too long", Kind::BackCosts, 2, {{"ORD_NO", "12345"}}, false, true, "113/03/15", 1},
        {"waiting ERP cost, null ORD_NO", Kind::ErpCosts, 0, {{"ORD_NO", "NULL"}}, false, false, "2024/03/15", 0},
        {"waiting ERP cost, empty ORD_NO", Kind::ErpCosts, 1, {{"ORD_NO", "''"}}, false, true, "2024/03/15", 0},
        {"waiting ERP cost, ORD_NO no number", Kind::ErpCosts, 2, {{"ORD_NO", "'x3'"}}, false, true, "2024/03/15", 0},
    };
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        for (const Case& c : cases) {
            if (c.typedOnly && types == ErpTypes::Site)
                continue;
            SCOPED_TRACE(std::string(test::name(types)) + ": " + c.what);
            PostingStore store(types);
            test::openConnections(store);
            addRows(store, c.kind, c.at, c.bad);
            const std::string table = tableOf(c.kind);
            if (c.refused)
                store.erp.exec("ALTER TABLE " + table + " ADD CONSTRAINT BAD_ROW CHECK (" +
                               (isCost(c.kind) ? "PROD_ID" : "MAN_CODE") + " IS DISTINCT FROM 'BAD')");
            store.restart();
            const std::string sale = kSales[c.at];
            const std::string key =
                table + ":" + c.date + ":" + (c.kind == Kind::ErpCosts ? test::padded(types, sale, 12) : sale);
            const std::string reported = key + " 轉ERP失敗..!\n";

            const test::Diagnosed d = test::diagnosed(store, test::runOn(store, post::laterStages()));
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(d.log, runLog(c.kind, reported));
            // The detail names the row by its key and leaves out the value that did not convert.
            EXPECT_NE(d.err.find(key + ": "), std::string::npos) << d.err;
            EXPECT_EQ(d.err.find("SECRET"), std::string::npos) << d.err;
            EXPECT_EQ(store.state.tally.sideRowsHeldBack, 1);
            EXPECT_EQ(store.state.tally.sideRowsPosted, c.kind == Kind::ErpCosts ? 0 : 2);
            const std::string after = left(store, c.kind);
            EXPECT_EQ(after, expectedLeft(c.kind, c.at));

            store.restart();
            Statements seen(store);
            const std::size_t from = store.display.logCount();
            store.run(post::laterStages());
            EXPECT_EQ(store.log(from), runLog(c.kind, reported));
            EXPECT_EQ(store.state.tally.sideRowsHeldBack, 1);
            EXPECT_EQ(store.state.tally.sideRowsPosted, 0);
            EXPECT_EQ(seen.starting(attempts(c.kind)).size(), static_cast<std::size_t>(c.retried));
            EXPECT_EQ(left(store, c.kind), after);
        }
    }
}

// Keys with null or empty parts, and slips that share their slip numbers, find the ERP row
// they wrote before: three runs that post every back row again leave one ERP row for each.
// A cost without a line number is held at 'H', reported by every run; an unknown cost is never
// copied and never touches its line.
TEST(BadRows, OddKeysNeitherLoseNorDoubleAnErpRow)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const Literals noSlipNumbers = {{"RECEIPT_NO", "NULL"}, {"APPROVAL_NO", "NULL"}};
        Literals other = noSlipNumbers;
        other.push_back({"TRANS_AMOUNT", "'300'"});
        test::addSideRow(store, kSideStages[0], "00012", 1, noSlipNumbers);
        test::addSideRow(store, kSideStages[0], "00012", 1, other);
        test::addSideRow(store, kSideStages[1], "00012", 1, {{"SORD", "NULL"}});
        test::addSideRow(store, kSideStages[2], "00012", 1, {{"SORD", "NULL"}});
        test::addSideRow(store, kSideStages[2], "00013", 1, {{"SORD", "''"}});
        test::addCost(store, "00014", 1, "7", {{"ORD_NO", "NULL"}});
        test::addCost(store, "00015", 1, "NULL");
        test::addErpLine(store, "00015", "001");
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            store.restart();
            store.state.tally = {};
            const std::size_t from = store.display.logCount();
            for (const char* table : {"CREDIT_CARD", "POS_GIVE", "POS_DISROL"})
                store.back.exec(std::string("UPDATE ") + table + " SET TRN_CODE = NULL");
            store.back.exec("UPDATE POS_COST SET TRN_CODE = NULL");
            store.run(post::laterStages());
            EXPECT_EQ(
                store.log(from),
                runLog(Kind::ErpCosts, "POS_COST:2024/03/15:" + test::padded(types, "00014", 12) + " 轉ERP失敗..!\n"));
            EXPECT_EQ(store.state.tally.sideRowsPosted, 6);
            EXPECT_EQ(store.state.tally.sideRowsHeldBack, 1);
            EXPECT_EQ(store.erpScalar("SELECT LIST(k, ' ') FROM (SELECT CAST(CAST(TRANS_AMOUNT AS DOUBLE PRECISION) AS "
                                      "INTEGER) AS k FROM CREDIT_CARD ORDER BY 1)"),
                      "300 1200");
            EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_GIVE"), "1");
            EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO), ' ') FROM (SELECT SAL_NO FROM POS_DISROL ORDER BY "
                                      "SAL_NO)"),
                      "00012 00013");
            EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO) || ':' || TRIM(TRN_CODE), ' ') FROM POS_COST"),
                      "00014:H");
            EXPECT_EQ(store.erpScalar("SELECT CAST(CAST(AVG_COST AS DOUBLE PRECISION) AS INTEGER) || '/' || "
                                      "CAST(CAST(STD_COST AS DOUBLE PRECISION) AS INTEGER) FROM POS_SUB"),
                      "12/11");
            EXPECT_EQ(store.backScalar("SELECT LIST(TRIM(SAL_NO) || ':' || TRIM(TRN_CODE), ' ') FROM (SELECT * FROM "
                                       "POS_COST ORDER BY SAL_NO)"),
                      "00014:True 00015:Wait");
        }
    }
}

// A held-back row whose mark reset finds nothing (another session changed the row after the
// stage read it) is reported with a second line; the stage goes on.
TEST(BadRows, AHoldBackThatFindsNoRowIsReported)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        for (Kind kind : {Kind::Cards, Kind::Gifts, Kind::Rolls, Kind::BackCosts}) {
            const std::string table = tableOf(kind);
            SCOPED_TRACE(std::string(test::name(types)) + " " + table);
            PostingStore store(types);
            test::openConnections(store);
            addRows(store, kind, 1, {{isCost(kind) ? "PROD_ID" : "MAN_CODE", "'BAD'"}});
            store.erp.exec("ALTER TABLE " + table + " ADD CONSTRAINT BAD_ROW CHECK (" +
                           (isCost(kind) ? "PROD_ID" : "MAN_CODE") + " IS DISTINCT FROM 'BAD')");
            store.restart();
            Statements seen(store);
            seen.before("back: UPDATE " + table + " SET TRN_CODE = NULL",
                        [&] { store.back.exec("UPDATE " + table + " SET SAL_NO = '00099' WHERE SAL_NO = '00012'"); });
            const std::size_t stage = kind == Kind::BackCosts ? 3 : static_cast<std::size_t>(kind);
            const test::Diagnosed d = test::diagnosed(store, post::laterStages()[stage]);
            EXPECT_EQ(d.failure, "");
            const std::string line = table + ":113/03/15:00012 ";
            EXPECT_EQ(d.log, table + " Tran ...!\n" + line + "轉ERP失敗..!\n" + line + "標記重設無資料..!\n");
            EXPECT_NE(d.err.find(table + ":113/03/15:00012: the mark reset changed no row"), std::string::npos)
                << d.err;
            EXPECT_EQ(store.state.tally.sideRowsPosted, 2);
        }
    }
}
