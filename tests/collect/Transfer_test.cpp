// The transfer stages row by row, through collection cycles on one terminal: a row the back
// database does not take is held back alone, and rows that share a key are all kept.

#include "TerminalStore.h"

#include "base/Display.h"
#include "base/View.h"
#include "collect/Transfer.h"
#include "db/Databases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace qv;
using qv::test::contains;
using qv::test::count;
using qv::test::joined;
using qv::test::scalar;
using qv::test::TerminalStore;

namespace {

// The back's line table typed unlike the site's all-text one: numbers, a whole line
// number, blank-padded keys.
const char* const kTypedPosMast =
    "CREATE TABLE POS_MAST (SAL_DATE CHAR(10), SAL_NO CHAR(12), ORD_NO INTEGER, PDC_NO VARCHAR(20), "
    "CO_NAME VARCHAR(40), SAL_QTY INTEGER, U_PRICE NUMERIC(12,2), PER NUMERIC(5,2), PER_AMT NUMERIC(12,2), "
    "SAL_CODE VARCHAR(4), V_CODE VARCHAR(4), AMT DOUBLE PRECISION, TASTE VARCHAR(40), TEMP_NO VARCHAR(10), "
    "BAR_CODE VARCHAR(20), BAT_CODE VARCHAR(20), V_BAR_CODE VARCHAR(20), V_PDC_NO VARCHAR(20), PAK_QTY SMALLINT, "
    "ORG_QTY INTEGER, ORG_PRICE DOUBLE PRECISION, TAX_KIND VARCHAR(2), DIS_PER DOUBLE PRECISION, "
    "DIS_AMT NUMERIC(12,2), TTT_AMT NUMERIC(12,2), TTT_AMT_N NUMERIC(12,2), DIS_SHARE DOUBLE PRECISION, "
    "TTT_SHARE DOUBLE PRECISION, RDD_PRICE DOUBLE PRECISION, TEMPPRODID VARCHAR(20), TBAR_CODE VARCHAR(20), "
    "BILLID_NO VARCHAR(20), ORD_NO_MAIN VARCHAR(6), TRAN_CODE VARCHAR(10))";

// The back's card table typed unlike the layout the agent creates: amounts and points as
// numbers, the card number as a whole number.
std::string typedCreditCard(const char* cardNumberType)
{
    return std::string("CREATE TABLE CREDIT_CARD (SAL_DATE VARCHAR(10), SAL_NO CHAR(12), CARD_BANK VARCHAR(3), "
                       "MCH_NO VARCHAR(4), INV_NO VARCHAR(10), MAN_CODE VARCHAR(5), CLASS_NO VARCHAR(1), "
                       "TRANS_TYPE VARCHAR(2), HOST_ID VARCHAR(2), RECEIPT_NO VARCHAR(6), CARD_NO ") +
           cardNumberType +
           ", CARD_EXPIRE_DATE VARCHAR(4), TRANS_AMOUNT NUMERIC(12,2), TRANS_DATE CHAR(6), TRANS_TIME CHAR(6), "
           "APPROVAL_NO VARCHAR(9), REBATE_POINT INTEGER, ECR_RESPONSE_CODE VARCHAR(4), ECR_TERMINAL_ID VARCHAR(8), "
           "REAL_AMOUNT DOUBLE PRECISION, REBATE_AMOUNT NUMERIC(12,2), ORDER_NO VARCHAR(18), RESERVE1 VARCHAR(2), "
           "RESERVE2 VARCHAR(10), TRN_CODE VARCHAR(1))";
}

const char* const kFrontTables[] = {"LOC_MAIN", "LOC_MAST", "LOC_MAID", "LOC_MASD", "CREDIT_CARD"};

// The sale numbers of a table's rows with their marks, in order, a new row's (null or
// empty) as "new": "S1=Y,S2=new,S3=Y".
std::string marks(db::Connection& c, const std::string& table)
{
    return scalar(c, "SELECT LIST(m) FROM (SELECT TRIM(SAL_NO) || '=' || COALESCE(NULLIF(TRIM(TRN_CODE), ''), "
                     "'new') m FROM " +
                         table + " ORDER BY SAL_NO)");
}

std::string saleNumbers(db::Connection& c, const std::string& table)
{
    return scalar(c, "SELECT LIST(n) FROM (SELECT TRIM(SAL_NO) n FROM " + table + " ORDER BY SAL_NO)");
}

} // namespace

// Three rows S1, S2, S3 in one front table, one of them with a value the back database does
// not take. That row alone is reported and set back to new; the others are copied and marked
// 'Y'; the next run tries the bad row alone again and loses nothing.
TEST(Transfer, ARowTheBackRefusesIsHeldBackAlone)
{
    struct Case {
        const char* what;
        const char* front;
        const char* back;
        std::vector<std::string> frontSetup;
        std::vector<std::string> backSetup;
        const char* column; // set in every row: good in two, bad in one (SQL literals)
        std::string good;
        std::string bad;
        int badRow; // 0 first, 1 middle, 2 last
        // The bad row's failure line: before + its sale's number + after.
        std::string lineBefore;
        std::string lineAfter;
    };
    const std::string widerCardNo = "ALTER TABLE CREDIT_CARD ALTER CARD_NO TYPE VARCHAR(40)";
    const std::string longCard = "'4000123412341234123412341234'";
    const std::string card = "'4000123412341234'";
    const std::string cardLine = "前台銷售主檔轉檔失敗..";
    // A card number longer than the back column, first, in the middle and last.
    const auto longCardAt = [&](const char* what, int at) {
        return Case{what, "CREDIT_CARD", "CREDIT_CARD", {widerCardNo}, {}, "CARD_NO", card, longCard, at,
                    "113/03/15S", cardLine};
    };
    const Case cases[] = {
        longCardAt("a card number longer than the back column, first", 0),
        longCardAt("a card number longer than the back column, in the middle", 1),
        longCardAt("a card number longer than the back column, last", 2),
        {"a card amount that a typed back cannot read",
         "CREDIT_CARD",
         "CREDIT_CARD",
         {},
         {typedCreditCard("VARCHAR(19)")},
         "TRANS_AMOUNT",
         "'100'",
         "'1,200'",
         2,
         "113/03/15S",
         cardLine},
        {"a header text longer than the back column",
         "LOC_MAIN",
         "POS_MAIN",
         {"ALTER TABLE LOC_MAIN ALTER VISA_NO TYPE VARCHAR(40)"},
         {},
         "VISA_NO",
         "'V1'",
         "'" + std::string(35, 'V') + "'",
         1,
         "113/03/15S",
         "       前台銷售主檔轉檔失敗.."},
        {"a voided sale's points too many for the back's INTEGER",
         "LOC_MAID",
         "POS_MAID",
         {"ALTER TABLE LOC_MAID ALTER I_POINT TYPE BIGINT"},
         {},
         "I_POINT",
         "3",
         "10000000000",
         0,
         "113/03/15 S",
         "前台銷售主檔轉檔失敗.."},
        {"a line text longer than the back column",
         "LOC_MAST",
         "POS_MAST",
         {"ALTER TABLE LOC_MAST ALTER CO_NAME TYPE VARCHAR(60)"},
         {},
         "CO_NAME",
         "'tea'",
         "'" + std::string(50, 'x') + "'",
         2,
         "113/03/15:S",
         "       :001前台銷售子檔轉檔失敗.."},
        {"a line quantity that a typed back cannot read",
         "LOC_MAST",
         "POS_MAST",
         {},
         {"DROP TABLE POS_MAST", kTypedPosMast},
         "SAL_QTY",
         "'2'",
         "'two'",
         1,
         "113/03/15:S",
         "       :001前台銷售子檔轉檔失敗.."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalStore store(1);
        for (const auto& sql : c.frontSetup)
            store.frontExec(1, sql);
        for (const auto& sql : c.backSetup)
            store.back.exec(sql);
        const bool line = std::string(c.front) == "LOC_MAST";
        std::string expectedMarks, expectedBack;
        for (int row = 0; row < 3; ++row) {
            const std::string no = "S" + std::to_string(row + 1);
            store.frontExec(1, std::string("INSERT INTO ") + c.front + " (SAL_DATE, SAL_NO, " +
                                   (line ? "ORD_NO, " : "") + c.column + ") VALUES ('113/03/15', '" + no + "', " +
                                   (line ? "'001', " : "") + (row == c.badRow ? c.bad : c.good) + ")");
            expectedMarks += (row ? "," : "") + no + (row == c.badRow ? "=new" : "=Y");
            if (row != c.badRow)
                expectedBack += (expectedBack.empty() ? "" : ",") + no;
        }
        const std::string badLine = c.lineBefore + std::to_string(c.badRow + 1) + c.lineAfter;
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        const base::RunTally& tally = agent->state().tally;
        std::vector<std::string> backSent;
        agent->databases().SQLCon_POS.setStatementObserver([&](const std::string& sql) { backSent.push_back(sql); });
        db::Connection front = store.front(1);
        db::Connection back = store.back.connect();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const std::size_t from = store.display.logCount();
            backSent.clear();
            store.collect(*agent);
            const std::string log = joined(store.display.log(), from);
            EXPECT_EQ(count(log, "Timer2...\n" + badLine + "\n"), 1) << log;
            EXPECT_FALSE(contains(log, "轉檔失敗...!")) << log; // the terminal did not fail
            EXPECT_EQ(marks(front, c.front), expectedMarks);
            EXPECT_EQ(saleNumbers(back, c.back), expectedBack);
            EXPECT_EQ(tally.rowsHeldBack, run);
            EXPECT_EQ(tally.rowsCollected, 2);
            EXPECT_EQ(tally.terminalsFailed, 0);
        }
        // The second run wrote only the bad row again, and touched no other sale.
        int inserts = 0;
        for (const auto& sql : backSent) {
            inserts += contains(sql, "INSERT INTO");
            for (int row = 0; row < 3; ++row) {
                if (row != c.badRow) {
                    EXPECT_FALSE(contains(sql, "'S" + std::to_string(row + 1))) << sql;
                }
            }
        }
        EXPECT_EQ(inserts, 1);
    }
}

// A key whose back rows cannot even be deleted (a line number the typed back cannot compare)
// holds back every row of that key, reported one by one; the delete is tried once.
TEST(Transfer, AKeyWhoseDeleteFailsHoldsBackAllItsRows)
{
    TerminalStore store(1);
    store.back.exec("DROP TABLE POS_MAST");
    store.back.exec(kTypedPosMast);
    for (const char* ord : {"001", "x1", "x1", "002"})
        store.frontExec(1, std::string("INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, ORD_NO) VALUES ('113/03/15', 'S1', '") +
                               ord + "')");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    int deletes = 0;
    agent->databases().SQLCon_POS.setStatementObserver(
        [&](const std::string& sql) { deletes += contains(sql, "Delete From POS_MAST") && contains(sql, "'x1 '"); });
    store.collect(*agent);
    const std::string log = joined(store.display.log());
    EXPECT_EQ(count(log, "Timer2...\n113/03/15:S1       :x1 前台銷售子檔轉檔失敗..\n"), 2) << log;
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(agent->state().tally.rowsHeldBack, 2);
    db::Connection front = store.front(1);
    EXPECT_EQ(scalar(front, "SELECT LIST(m) FROM (SELECT TRIM(ORD_NO) || '=' || TRN_CODE m FROM LOC_MAST ORDER BY 1)"),
              "001=Y,002=Y,x1=,x1=");
    db::Connection back = store.back.connect();
    EXPECT_EQ(scalar(back, "SELECT LIST(ORD_NO) FROM (SELECT ORD_NO FROM POS_MAST ORDER BY 1)"), "1,2");
}

// Rows keyed alike: two headers of one sale, two lines with one line number, two hand-keyed
// slips of one sale without receipt and approval numbers (one null, one empty), two voided
// headers whose sale number is null in one and empty in the other. Each run ends with
// exactly one back row per front row, also a run after one killed before its done marking.
TEST(Transfer, RowsThatShareAKeyAreAllKept)
{
    TerminalStore store(1);
    for (const char* amount : {"60", "40"}) {
        const std::string a(amount);
        store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', 'S1', '" + a + "')");
        store.frontExec(1, "INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, ORD_NO, PDC_NO) VALUES ('113/03/15', 'S1', "
                           "'001', 'P" +
                               a + "')");
        store.frontExec(1, "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, RECEIPT_NO, TRANS_AMOUNT) VALUES "
                           "('113/03/15', 'S1', " +
                               std::string(a == "60" ? "NULL" : "''") + ", '" + a + "')");
        store.frontExec(1, "INSERT INTO LOC_MAID (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', " +
                               std::string(a == "60" ? "NULL" : "''") + ", " + a + ")");
    }
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    db::Connection front = store.front(1);
    db::Connection back = store.back.connect();
    const auto expectBoth = [&] {
        EXPECT_EQ(scalar(back, "SELECT LIST(a) FROM (SELECT CAST(SAL_AMT AS INTEGER) a FROM POS_MAIN ORDER BY 1)"),
                  "40,60");
        EXPECT_EQ(scalar(back, "SELECT LIST(p) FROM (SELECT PDC_NO p FROM POS_MAST ORDER BY 1)"), "P40,P60");
        EXPECT_EQ(scalar(back, "SELECT LIST(a) FROM (SELECT TRANS_AMOUNT a FROM CREDIT_CARD ORDER BY 1)"), "40,60");
        EXPECT_EQ(scalar(back, "SELECT LIST(a) FROM (SELECT CAST(SAL_AMT AS INTEGER) a FROM POS_MAID ORDER BY 1)"),
                  "40,60");
        for (const char* table : kFrontTables)
            EXPECT_EQ(
                scalar(front, std::string("SELECT COUNT(*) FROM ") + table + " WHERE TRN_CODE IS DISTINCT FROM 'Y'"),
                "0")
                << table;
    };
    store.collect(*agent);
    expectBoth();
    EXPECT_EQ(agent->state().tally.rowsCollected, 8);
    store.collect(*agent); // nothing new
    expectBoth();

    struct Kill {
        const char* what;
        bool secondRowWritten;
    };
    const Kill kills[] = {
        {"killed after the back writes, before the done marking", true},
        {"killed between the two rows of each key", false},
    };
    for (const auto& k : kills) {
        SCOPED_TRACE(k.what);
        for (const char* table : kFrontTables)
            store.frontExec(1, std::string("UPDATE ") + table + " SET TRN_CODE = '*'");
        if (!k.secondRowWritten) {
            back.execute("DELETE FROM POS_MAIN WHERE SAL_AMT = 40");
            back.execute("DELETE FROM POS_MAST WHERE PDC_NO = 'P40'");
            back.execute("DELETE FROM CREDIT_CARD WHERE TRANS_AMOUNT = '40'");
            back.execute("DELETE FROM POS_MAID WHERE SAL_AMT = 40");
        }
        store.collect(*agent);
        expectBoth();
    }
}

// A held-back slip is diagnosed by its table and its sale with the database's message: the
// run's log, standard output and standard error carry neither the card number the database
// quotes nor the slip's receipt and approval numbers.
TEST(Transfer, AHeldBackSlipIsNamedByItsSaleAlone)
{
    TerminalStore store(1);
    store.back.exec(typedCreditCard("NUMERIC(18,0)"));
    store.frontExec(1, "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, RECEIPT_NO, APPROVAL_NO, CARD_NO) VALUES "
                       "('113/03/15', 'S1', 'R73915', 'A82640', '4000-1234-5678-9010')");
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    store.display = base::Display(store.view, out); // the log also to an output stream
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    testing::internal::CaptureStderr();
    store.collect(*agent);
    const std::string diagnosed = testing::internal::GetCapturedStderr();
    std::string output;
    std::rewind(out);
    for (int ch; (ch = std::fgetc(out)) != EOF;)
        output += static_cast<char>(ch);
    std::fclose(out);
    const std::string log = joined(store.display.log());
    EXPECT_EQ(agent->state().tally.rowsHeldBack, 1);
    EXPECT_TRUE(contains(log, "Timer2...\n113/03/15S1前台銷售主檔轉檔失敗..\n")) << log;
    EXPECT_TRUE(contains(diagnosed, "CREDIT_CARD 113/03/15:S1 held back: ")) << diagnosed;
    EXPECT_TRUE(contains(diagnosed, "conversion error")) << diagnosed;
    for (const char* value : {"R73915", "A82640", "4000-1234-5678-9010"}) {
        EXPECT_FALSE(contains(diagnosed, value)) << diagnosed;
        EXPECT_FALSE(contains(output, value)) << output;
        EXPECT_FALSE(contains(log, value)) << log;
    }
}

// Tens of thousands of lines held back at one terminal (sale numbers the typed back cannot
// compare with its whole line numbers), among lines that move: each run marks the moved lines
// done and sets the held ones back to new, and no statement sent to the front grows with the
// rows held back.
TEST(Transfer, TensOfThousandsOfHeldRowsAreMarkedByBoundedStatements)
{
    constexpr int kHeld = 20000;
    TerminalStore store(1);
    store.back.exec("DROP TABLE POS_MAST");
    store.back.exec(kTypedPosMast);
    store.frontExec(1, "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(kHeld) +
                           ") DO BEGIN INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, ORD_NO) VALUES ('113/03/15', "
                           "'S' || :i, 'x1'); i = i + 1; END END");
    for (const char* ord : {"001", "002", "003"})
        store.frontExec(1, std::string("INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, ORD_NO) VALUES ('113/03/15', 'G1', '") +
                               ord + "')");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    std::string longest;
    bool markedDone = false;
    agent->databases().SQLCon_Loc.setStatementObserver([&](const std::string& sql) {
        if (sql.size() > longest.size())
            longest = sql;
        markedDone = markedDone || sql == "update LOC_MAST\r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'";
    });
    db::Connection front = store.front(1);
    db::Connection back = store.back.connect();
    const base::RunTally& tally = agent->state().tally;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        longest.clear();
        markedDone = false;
        store.display.clearLog();
        store.collect(*agent);
        EXPECT_EQ(tally.rowsHeldBack, run * kHeld);
        EXPECT_EQ(tally.rowsCollected, 3);
        EXPECT_EQ(tally.terminalsFailed, 0);
        EXPECT_LT(longest.size(), 200u) << longest.substr(0, 400);
        EXPECT_TRUE(markedDone);
        EXPECT_EQ(scalar(front, "SELECT LIST(n) FROM (SELECT m || ' ' || COUNT(*) n FROM (SELECT "
                                "COALESCE(NULLIF(TRIM(TRN_CODE), ''), 'new') m FROM LOC_MAST) GROUP BY m ORDER BY m)"),
                  "Y 3,new " + std::to_string(kHeld));
        EXPECT_EQ(scalar(front, "SELECT COUNT(*) FROM LOC_MAST WHERE TRN_CODE = 'Y' AND SAL_NO <> 'G1'"), "0");
        EXPECT_EQ(scalar(back, "SELECT LIST(ORD_NO) FROM (SELECT ORD_NO FROM POS_MAST ORDER BY 1)"), "1,2,3");
        const std::string log = joined(store.display.log());
        EXPECT_EQ(count(log, " :x1 前台銷售子檔轉檔失敗..\n"), kHeld);
        EXPECT_FALSE(contains(log, "轉檔失敗...!"));
    }
}

// Rows of one key far apart among many others (the read has no order): every key's back
// rows are deleted once and every front row ends as exactly one back row, in a first run
// and in one after a run killed before its done marking.
TEST(Transfer, RowsOfAKeyFarApartAreAllKeptAndDeletedOnce)
{
    TerminalStore store(1);
    // 300 sales S1..S300, then S7, S150 and S299 again with other amounts.
    store.frontExec(1, "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 300) DO BEGIN "
                       "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', 'S' || :i, :i); "
                       "i = i + 1; END END");
    for (const char* no : {"S7", "S150", "S299"})
        store.frontExec(1, std::string("INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', '") +
                               no + "', 1000)");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    std::map<std::string, int> deletes;
    agent->databases().SQLCon_POS.setStatementObserver([&](const std::string& sql) {
        if (contains(sql, "Delete From POS_MAIN"))
            ++deletes[sql];
    });
    db::Connection front = store.front(1);
    db::Connection back = store.back.connect();
    for (const char* run : {"first run", "after a run killed before its done marking"}) {
        SCOPED_TRACE(run);
        deletes.clear();
        store.collect(*agent);
        EXPECT_EQ(scalar(back, "SELECT COUNT(*) FROM POS_MAIN"), "303");
        EXPECT_EQ(scalar(back, "SELECT LIST(a) FROM (SELECT CAST(SAL_AMT AS INTEGER) a FROM POS_MAIN WHERE "
                               "SAL_NO IN ('S7', 'S150', 'S299') ORDER BY 1)"),
                  "7,150,299,1000,1000,1000");
        EXPECT_EQ(deletes.size(), 300u);
        for (const auto& [sql, n] : deletes)
            EXPECT_EQ(n, 1) << sql;
        EXPECT_EQ(scalar(front, "SELECT COUNT(*) FROM LOC_MAIN WHERE TRN_CODE IS DISTINCT FROM 'Y'"), "0");
        store.frontExec(1, "UPDATE LOC_MAIN SET TRN_CODE = '*'");
    }
}

// Keys whose hashes collide among rows that share a key (every key one hash, keys in two
// hashes, the stage's own hash): each key's back rows are deleted once, every front row ends
// as one back row, in a first run and in one after a run killed before its done marking,
// and the done marking then marks every row.
TEST(Transfer, KeysWhoseHashesCollideAreEachDeletedOnceAndAllKept)
{
    struct Case {
        const char* name;
        collect::KeyHash hash;
    };
    const Case cases[] = {
        {"every key one hash", [](const std::vector<std::string>&) -> std::uint64_t { return 42; }},
        {"keys in two hashes",
         [](const std::vector<std::string>& key) -> std::uint64_t { return key[1].size() % 2 ? 0x100 : 0x200; }},
        {"the stage's own hash", collect::keyHash},
    };
    TerminalStore store(1);
    // 40 sales S1..S40, then S7 and S33 again with other amounts.
    store.frontExec(1, "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= 40) DO BEGIN "
                       "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', 'S' || :i, :i); "
                       "i = i + 1; END END");
    for (const char* no : {"S7", "S33"})
        store.frontExec(1, std::string("INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', '") +
                               no + "', 1000)");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate()); // reads the front profile
    db::Databases dbs([] { return db::ParamList{}; });
    std::map<std::string, int> deletes;
    dbs.SQLCon_POS.setStatementObserver([&](const std::string& sql) {
        if (contains(sql, "Delete From POS_MAIN"))
            ++deletes[sql];
    });
    const collect::CollectionStatements statements(dbs);
    db::Connection front = store.front(1);
    db::Connection back = store.back.connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        back.execute("DELETE FROM POS_MAIN");
        store.frontExec(1, "UPDATE LOC_MAIN SET TRN_CODE = NULL");
        for (const bool killed : {true, false}) {
            SCOPED_TRACE(killed ? "first run, killed before its done marking" : "the run after it");
            deletes.clear();
            dbs.fillBack(store.back.database(), qv::test::Bed::password());
            dbs.fillFront(store.host(1), agent->frontProfile());
            collect::StageContext context{store.display};
            context.hashKey = c.hash;
            collect::headerStage(context, statements.copy, collect::Pass::First, "LOC_MAIN", "POS_MAIN");
            EXPECT_FALSE(context.failed) << joined(store.display.log());
            EXPECT_EQ(context.copied, 42);
            EXPECT_EQ(scalar(back, "SELECT COUNT(*) FROM POS_MAIN"), "42");
            EXPECT_EQ(scalar(back, "SELECT LIST(a) FROM (SELECT CAST(SAL_AMT AS INTEGER) a FROM POS_MAIN WHERE "
                                   "SAL_NO IN ('S7', 'S33') ORDER BY 1)"),
                      "7,33,1000,1000");
            EXPECT_EQ(deletes.size(), 40u);
            for (const auto& [sql, n] : deletes)
                EXPECT_EQ(n, 1) << sql;
            if (!killed)
                collect::markDone(context, statements.doneMarking, "LOC_MAIN");
        }
        EXPECT_EQ(scalar(front, "SELECT COUNT(*) FROM LOC_MAIN WHERE TRN_CODE IS DISTINCT FROM 'Y'"), "0");
    }
}
