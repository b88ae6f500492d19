/*
 * Runs whole collection cycles of the agent against databases that a TerminalStore sets up: a
 * front per terminal, a back that receives the sales, and a display that keeps the log. The tests
 * seed or damage the fronts first, then make the agent, call FormCreate and run collect, because a
 * cycle works on what the databases hold at that moment. Rows carry their progress in TRN_CODE:
 * null or empty is new, '*' is claimed by a running cycle, 'Y' is copied. The checks read both
 * sides back and compare them with the log, the probe lines and the agent's state.
 */
#include "TerminalStore.h"

#include "collect/EchoClient.h"
#include "db/Query.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::contains;
using qv::test::count;
using qv::test::joined;
using qv::test::readRows;
using qv::test::scalar;
using qv::test::TerminalStore;

// Covers the path where nothing fails, then an idle cycle on the same data, which must neither add
// nor alter rows.
TEST(Collection, TwoTerminalsAreCopiedWholeAndMarkedDone)
{
    TerminalStore store(2);
    store.fillSample(1, 12, 3);
    store.fillSample(2, 12, 3);
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.collect(*agent);
    qv::test::expectBackMirrorsFronts(store);

    // The log is compared as a whole, so an extra line, or lines of the two terminals running into
    // each other, fails the test.
    const std::string log = joined(store.display.log());
    EXPECT_EQ(log, "Timer2...\n前台到後台20080206093015\n"
                   "127.0.0.2on line\n127.0.0.2 連線正常...!\n"
                   "127.0.0.3on line\n127.0.0.3 連線正常...!\n");
    // The ticks count from 0 while the terminals count from 1: tick 0 belongs to terminal 1.
    EXPECT_TRUE(store.display.checked(0));
    EXPECT_TRUE(store.display.checked(1));
    EXPECT_EQ(store.display.probe().size(), 4u); // the last terminal's probe only
    // A finished cycle has to clear the busy flag, close the back connection and leave Timer3
    // enabled.
    EXPECT_EQ(agent->state().collectionBusy, 0);
    EXPECT_FALSE(agent->databases().SQLCon_POS.isOpen());
    EXPECT_TRUE(agent->timers().enabled(app::Timers::Timer3));

    // A sale paid with two cards keeps both slips.
    db::Connection b = store.back.connect();
    // The inner query counts slips per sale. A maximum of 2 means that some sale kept both slips
    // and that no sale got a third one from a repeated copy.
    EXPECT_EQ(scalar(b, "SELECT MAX(n) FROM (SELECT COUNT(*) n FROM CREDIT_CARD GROUP BY SAL_DATE, SAL_NO)"), "2");

    // Nothing new: the next cycle changes nothing in the back database.
    const auto before = readRows(b, "SELECT * FROM POS_MAST ORDER BY SAL_NO, ORD_NO");
    // The rows are 'Y' by now, which the claiming update does not match, since it takes null or
    // empty marks. The snapshots are sorted because a plain SELECT promises no order.
    store.collect(*agent);
    EXPECT_EQ(readRows(b, "SELECT * FROM POS_MAST ORDER BY SAL_NO, ORD_NO"), before);
    qv::test::expectBackMirrorsFronts(store);
}

// Header numbers are cleaned on their way to the back, whereas texts and detail columns must
// arrive exactly as the front holds them.
TEST(Collection, RowsAreCopiedAsTheTransferRulesSay)
{
    TerminalStore store(1);
    // Header numbers: null, blank padded, not a number, control characters; texts with
    // trailing blanks, a Big5 0x5C trail byte and a quote in the sale number.
    const std::string big5 = "\xB3\x5C\xA5\x69";
    store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO, MCH_NO, CST_NO, SAL_AMT, DISCOUNT, REL_SAL, CASH, "
                       "I_POINT, POINT_CASH) VALUES ('113/03/15', 'A''1', '01', 'C1  ', NULL, ' 12.5 ', 'abc', "
                       "'7' || ASCII_CHAR(9), ' 3 ', ' 4.25')");
    // The _OCTETS literal puts the four bytes B3 5C A5 69 into the column as they are, the same
    // bytes as in big5 above. The second one is a backslash in ASCII, so any escaping on the way
    // would show up.
    store.frontExec(1, "INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, ORD_NO, CO_NAME, SAL_QTY, TASTE) VALUES "
                       "('113/03/15', 'A''1', '001', _OCTETS x'B35CA569', ' 2 ', 'x  ')");
    // A stale copy of the sale in the back database is replaced, never duplicated.
    store.back.exec("INSERT INTO POS_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', 'A''1', 999)");
    // Two stale rows with different amounts show that the replacement removes all rows of the key:
    // one left behind would make the header count 2.
    store.back.exec("INSERT INTO POS_MAIN (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', 'A''1', 998)");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.collect(*agent);

    db::Connection b = store.back.connect();
    auto header = readRows(b, "SELECT * FROM POS_MAIN");
    // This has to be an ASSERT, because header[0] is read below and does not exist in an empty
    // result.
    ASSERT_EQ(header.size(), 1u);
    struct Case {
        const char* column;
        const char* expected;
    };
    // Null and 'abc' both become 0, ' 12.5 ' loses its blanks and '7' followed by a tab becomes 7.
    // The CST_NO text keeps its two trailing blanks. SAL_NO is three characters and six blanks,
    // filling nine places.
    const Case cases[] = {
        {"SAL_NO", "A'1      "},  {"CST_NO", "C1  "}, {"SAL_AMT", "0"},  {"DISCOUNT", "12.5"}, {"REL_SAL", "0"},
        {"CASH", "7"},      {"I_POINT", "3"},   {"POINT_CASH", "4.25"}, {"MCH_NO", "01 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header[0][c.column], c.expected) << c.column;
    auto detail = readRows(b, "SELECT * FROM POS_MAST");
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0]["CO_NAME"], big5);
    EXPECT_EQ(detail[0]["TASTE"], "x  ");
    // The quantity keeps its blanks, unlike the header's numbers: the clean-up does not extend to
    // detail rows.
    EXPECT_EQ(detail[0]["SAL_QTY"], " 2 ");
    EXPECT_EQ(detail[0]["SAL_NO"], "A'1      "); // the front's CHAR(9), blanks and all
    qv::test::expectBackMirrorsFronts(store);
}

// The same sale stands in the ordinary tables and in the LOC_MAID and LOC_MASD pair. The ordinary
// tables are handled in the first pass and the pair in the second, so the counts below hold after
// both passes, not after the first alone.
TEST(Collection, AVoidedSaleLeavesTheOrdinaryTables)
{
    TerminalStore store(1);
    for (const char* t : {"LOC_MAIN", "LOC_MAID"})
        store.frontExec(1, std::string("INSERT INTO ") + t + " (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('113/03/15', 'V1', 10)");
    for (const char* t : {"LOC_MAST", "LOC_MASD"})
        store.frontExec(1, std::string("INSERT INTO ") + t + " (SAL_DATE, SAL_NO, ORD_NO) VALUES ('113/03/15', 'V1', '001')");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.collect(*agent);
    db::Connection b = store.back.connect();
    EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM POS_MAIN"), "0");
    EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM POS_MAST"), "0");
    EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM POS_MAID"), "1");
    EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM POS_MASD"), "1");
    qv::test::expectBackMirrorsFronts(store);
}

TEST(Collection, CardSlipsAreKeyedBySaleAndSlip)
{
    TerminalStore store(1);
    // Both slips get the same date and sale number, so that receipt and approval number are all
    // that tells them apart.
    auto card = [&](const char* receipt, const char* approval, const char* amount) {
        store.frontExec(1, std::string("INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, RECEIPT_NO, APPROVAL_NO, "
                                       "TRANS_AMOUNT) VALUES ('113/03/15', 'S1', '") +
                               receipt + "', '" + approval + "', '" + amount + "')");
    };
    card("000001", "A1", "100");
    card("000002", "A2", "50");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.collect(*agent);
    db::Connection b = store.back.connect();
    // The amounts are text, so ascending order puts \"100\" before \"50\".
    EXPECT_EQ(scalar(b, "SELECT LIST(TRANS_AMOUNT) FROM (SELECT TRANS_AMOUNT FROM CREDIT_CARD ORDER BY 1)"), "100,50");
    // The same slip copied again replaces its copy; the sale's other slip stays.
    store.frontExec(1, "UPDATE CREDIT_CARD SET TRN_CODE = NULL, TRANS_AMOUNT = '60' WHERE RECEIPT_NO = '000002'");
    // Clearing TRN_CODE made slip 000002 new again while 000001 stayed 'Y'. A delete by sale
    // number alone would take the 100 away as well and leave just 60.
    store.collect(*agent);
    EXPECT_EQ(scalar(b, "SELECT LIST(TRANS_AMOUNT) FROM (SELECT TRANS_AMOUNT FROM CREDIT_CARD ORDER BY 1)"), "100,60");
    qv::test::expectBackMirrorsFronts(store);
}

// A stage that fails keeps every marked row of its terminal for the next cycle.
TEST(Collection, FailingStagesKeepTheirTerminalsRowsForTheNextCycle)
{
    // Each case damages one front table of terminal 1 and states what the log and the marks must
    // look like afterwards; terminal 2 stays whole as the control.
    struct Case {
        const char* what;
        const char* breakIt;       // run on terminal 1's front database
        const char* failureLine;   // the stage's second line
        int passFailures;          // "前台:... 轉檔失敗...!" lines for terminal 1
        const char* firstPassDone; // a front table of terminal 1 whose rows end 'Y' all the same
    };
    // A cycle makes two passes, and a failure in the first counts against both: LOC_MASD is whole
    // in the first case, yet two failure lines are expected and nothing ends 'Y'. With LOC_MASD
    // damaged instead, the first pass completes and its marks stand, which leaves one failure
    // line.
    const Case cases[] = {
        {"a detail table lacking a column", "ALTER TABLE LOC_MAST DROP TASTE", "001前台銷售子檔轉檔失敗..", 2, nullptr},
        {"no card table", "DROP TABLE CREDIT_CARD", "CREDIT_CARD:前台銷售主檔轉檔失敗..", 2, nullptr},
        {"failing only in the second pass", "ALTER TABLE LOC_MASD DROP TASTE", "001前台銷售子檔轉檔失敗..", 1, "LOC_MAIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalStore store(2);
        store.fillSample(1, 10, 2);
        store.fillSample(2, 10, 2);
        store.frontExec(1, c.breakIt);
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        for (int cycle = 0; cycle < 2; ++cycle) {
            // Remembers where this cycle's log begins. Without it the second cycle would also
            // count the first one's lines, giving 4 instead of 2.
            const std::size_t from = store.display.logCount();
            store.collect(*agent);
            const std::string log = joined(store.display.log(), from);
            EXPECT_TRUE(contains(log, c.failureLine)) << log;
            EXPECT_EQ(count(log, "前台:127.0.0.2 轉檔失敗...!"), c.passFailures) << log;
            EXPECT_EQ(count(log, "127.0.0.3 轉檔失敗"), 0) << log;
        }
        db::Connection f1 = store.front(1);
        for (const char* t : {"LOC_MAIN", "LOC_MAST", "LOC_MAID", "LOC_MASD"}) {
            // firstPassDone is merely tested for being set; naming LOC_MAIN there covers LOC_MAST
            // too, since both are marked at the end of the first pass.
            const bool done = c.firstPassDone && (std::string(t) == "LOC_MAIN" || std::string(t) == "LOC_MAST");
            EXPECT_EQ(scalar(f1, std::string("SELECT COUNT(*) FROM ") + t + " WHERE TRN_CODE = 'Y'") == "0", !done)
                << t;
        }
        db::Connection f2 = store.front(2);
        // IS DISTINCT FROM also counts rows whose TRN_CODE is null. A plain <> yields unknown for
        // null and would overlook rows that were never claimed.
        EXPECT_EQ(scalar(f2, "SELECT COUNT(*) FROM LOC_MAIN WHERE TRN_CODE IS DISTINCT FROM 'Y'"), "0");
        EXPECT_EQ(scalar(f2, "SELECT COUNT(*) FROM CREDIT_CARD WHERE TRN_CODE IS DISTINCT FROM 'Y'"), "0");
        // Copying again never duplicates: each sale of terminal 1 is in the back once.
        db::Connection b = store.back.connect();
        // Rows left at '*' are selected again in the second cycle, so terminal 1's sales may be
        // written twice. Deleting by key before inserting is what keeps this count of doubled
        // sales at 0.
        EXPECT_EQ(scalar(b, "SELECT COUNT(*) FROM (SELECT SAL_NO FROM POS_MAIN GROUP BY SAL_DATE, SAL_NO "
                            "HAVING COUNT(*) > 1)"),
                  "0");
    }
}

// A failure line normally starts with the number of the row being copied, such as 001. With no row
// read yet, the table's name has to stand there instead.
TEST(Collection, ATerminalThatFailsBeforeItsFirstRowNamesTheTable)
{
    TerminalStore store(1);
    store.frontExec(1, "DROP TABLE LOC_MAIN");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.collect(*agent);
    const std::string log = joined(store.display.log());
    EXPECT_TRUE(contains(log, "Timer2...\nLOC_MAIN:前台銷售主檔轉檔失敗..\n")) << log;
    // Dropping LOC_MAIN hits the first pass only, but the second is reported as failed too, hence
    // 2.
    EXPECT_EQ(count(log, "前台:127.0.0.2 轉檔失敗...!"), 2) << log;
}

TEST(Collection, UnreachableTerminalsArePassedOver)
{
    struct Case {
        const char* what;
        std::vector<bool> answers; // terminal 1's four requests
        bool unresolvable;
        bool online;
        const char* probe;
    };
    // The last of the four requests decides: three answers followed by a timeout read as off,
    // three timeouts followed by an answer as on. An unresolvable host fails before any request,
    // so its probe log stays empty.
    const Case cases[] = {
        {"first three answered, the fourth not", {true, true, true, false}, false, false,
         "ICMP_SEQ=1 Reply from 127.0.0.2 [127.0.0.2] : Bytes=60 time<10 ms TTL=64\n"
         "ICMP_SEQ=2 Reply from 127.0.0.2 [127.0.0.2] : Bytes=60 time<10 ms TTL=64\n"
         "ICMP_SEQ=3 Reply from 127.0.0.2 [127.0.0.2] : Bytes=60 time<10 ms TTL=64\nRequest Timed out.\n"},
        {"first three timed out, the fourth answered", {false, false, false, true}, false, true,
         "Request Timed out.\nRequest Timed out.\nRequest Timed out.\n"
         "ICMP_SEQ=4 Reply from 127.0.0.2 [127.0.0.2] : Bytes=60 time<10 ms TTL=64\n"},
        {"a host that does not resolve", {}, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalStore store(1);
        store.fillSample(1, 3, 1);
        store.echo.script(store.host(1), c.answers);
        if (c.unresolvable)
            store.echo.unresolvable(store.host(1));
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        // The tick is set beforehand because an unticked box would satisfy the two offline cases
        // even if the cycle never cleared it.
        store.display.setChecked(0, true); // ticked in an earlier cycle
        store.collect(*agent);
        EXPECT_EQ(joined(store.display.probe()), c.probe);
        EXPECT_EQ(store.display.checked(0), c.online);
        const std::string log = joined(store.display.log());
        EXPECT_EQ(contains(log, "127.0.0.2 連線失敗...!\n"), !c.online) << log;
        db::Connection f = store.front(1);
        // fillSample gave this terminal three sales, so an online terminal ends with 3 marked
        // headers and one passed over with none.
        EXPECT_EQ(scalar(f, "SELECT COUNT(*) FROM LOC_MAIN WHERE TRN_CODE = 'Y'"), c.online ? "3" : "0");
        EXPECT_TRUE(agent->timers().enabled(app::Timers::Timer3));
    }
}

// MCH_IP as CHAR: the address comes padded with blanks. Real echo requests and the front
// connection go to the address without them; the log lines and the probe log show it as read.
TEST(Collection, ATerminalAddressPaddedWithBlanksIsReachedWithoutThem)
{
    TerminalStore store(1);
    store.fillSample(1, 4, 2);
    // The roster table is dropped and built again because the column type has to differ: CHAR(20)
    // makes the database return the address filled up with blanks.
    store.erp.exec("DROP TABLE MCH_ITEM");
    store.makeRoster({store.host(1)}, "CHAR(20)");
    // Real requests are sent here in place of the scripted answers, so the test needs the right to
    // open an ICMP socket.
    collect::IcmpEchoClient echo;
    auto agent = store.makeAgent({}, &echo);
    ASSERT_TRUE(agent->FormCreate());
    const std::string padded = store.host(1) + std::string(20 - store.host(1).size(), ' ');
    // The blanks must still be present in the roster. If they had been trimmed on loading, the
    // rest of the test would prove nothing.
    ASSERT_EQ(agent->state().roster.at(0).host, padded);
    store.collect(*agent);
    qv::test::expectBackMirrorsFronts(store);
    EXPECT_TRUE(store.display.checked(0));
    EXPECT_EQ(joined(store.display.log()),
              "Timer2...\n前台到後台20080206093015\n" + padded + "on line\n" + padded + " 連線正常...!\n");
    ASSERT_EQ(store.display.probe().size(), 4u);
    // The first address is the roster's text, blanks included; the one in brackets is where the
    // answer came from.
    for (const auto& line : store.display.probe())
        EXPECT_TRUE(contains(line, "Reply from " + padded + " [" + store.host(1) + "] : Bytes=60 time")) << line;
}

TEST(Collection, AFrontDatabaseThatCannotBeOpenedIsPassedOver)
{
    TerminalStore store(2);
    store.fillSample(2, 3, 1);
    // One password setting serves all the fronts, so both terminals fail to open. It is written
    // before the agent is made, so that start-up finds it.
    store.write("host2pos.ini", "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=wrong\n");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.collect(*agent);
    const std::string log = joined(store.display.log());
    // Both terminals get their on line entry, so it is the database connection that fails, not the
    // probe. The second pair of lines shows that the loop goes on after the first failure.
    EXPECT_TRUE(contains(log, "127.0.0.2on line\n127.0.0.2 連線失敗...!\n127.0.0.3on line\n127.0.0.3 連線失敗...!\n"))
        << log;
    EXPECT_EQ(agent->state().collectionBusy, 0);
    EXPECT_TRUE(agent->timers().enabled(app::Timers::Timer3));
}

// The statements of one terminal's cycle, exactly as they are sent, for one sale with one
// line and one card slip.
TEST(Collection, StatementsAreSentAsWritten)
{
    TerminalStore store(1);
    store.frontExec(1, "INSERT INTO LOC_MAIN (SAL_DATE, SAL_NO) VALUES ('113/03/15', 'S''1')");
    store.frontExec(1, "INSERT INTO LOC_MAST (SAL_DATE, SAL_NO, ORD_NO) VALUES ('113/03/15', 'S''1', '001')");
    store.frontExec(1, "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, RECEIPT_NO, APPROVAL_NO) VALUES "
                       "('113/03/15', 'S''1', 'R1', 'A1')");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    std::string sent;
    // Both observers append to the same string, which records the order of statements across the
    // two databases and not just within one. They hold a reference to sent, so it has to outlive
    // the cycle.
    auto record = [&](const char* where) {
        return [&sent, where](const std::string& sql) { sent += std::string(where) + sql + "\n"; };
    };
    agent->databases().SQLCon_Loc.setStatementObserver(record("front: "));
    // Supplies the path and password, so that the back connection can be opened by hand before the
    // cycle does it.
    agent->databases().fillBack(store.display.posPath(), qv::test::Bed::password());
    agent->databases().SQLCon_POS.open(); // creates the back CREDIT_CARD before we listen
    agent->databases().SQLCon_POS.setStatementObserver(record("back: "));
    store.collect(*agent);
    // The order carries the guarantee: rows are claimed with '*', copied by delete and insert, and
    // set to 'Y' only after header, detail and cards have gone through, so a failure in between
    // leaves them claimed. The front's S'1 appears as 'S''1      ', quote doubled and padded to
    // nine places, but unpadded for CREDIT_CARD. COALESCE lets a slip with a null receipt or
    // approval number match its earlier copy. The second pass sends nothing to the back, as its
    // tables are empty.
    const std::string expected =
        "back: SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = 'CREDIT_CARD'\n" // the back opens
        "front: update LOC_MAIN\r\nSet TRN_CODE ='*'\r\nWhere  TRN_CODE IS NULL\r\nor     TRN_CODE =''  \n"
        "front: SELECT * FROM LOC_MAIN WHERE  TRN_CODE = '*' \n"
        "back: Delete From POS_MAIN\r\n Where Sal_Date ='113/03/15'\r\n And   Sal_NO   ='S''1      '\n"
        "back: select * from POS_MAIN Where Sal_Date ='113/03/15' And   Sal_NO   ='S''1      '\n"
        "back: INSERT INTO \"POS_MAIN\" (\"SAL_DATE\", \"SAL_NO\", \"MCH_NO\", \"CO_NO\", \"CO_CODE\","
        " \"SAL_TIME\", \"CST_NO\", \"HU_PER\", \"CLASS_NO\", \"MAN_CODE\", \"SAL_AMT\", \"DISCOUNT\","
        " \"DIS_TTT\", \"REL_SAL\", \"CASH\", \"VISA\", \"DISROL\", \"GIVE\", \"PDCSHET\", \"REL_RCV\","
        " \"CHANGE\", \"USE_TYPE\", \"TAB_NO\", \"I_POINT\", \"U_POINT\", \"MAN_SALE\", \"ICASH_GIVE\","
        " \"VISA_NO\", \"DIS_PER\", \"VISA_MODE\", \"DIS_NO\", \"DIS_PRICE\", \"CR_FLAG\", \"IC_CARD\","
        " \"IC_AMT\", \"N_RECAMT\", \"POINT_RATE\", \"POINT_CASH\", \"CONSUMER\") VALUES (?, ?, ?, ?, ?, ?, ?,"
        " ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
        "front: update LOC_MAST\r\nSet TRN_CODE ='*'\r\nWhere  TRN_CODE IS NULL\r\nor     TRN_CODE =''  \n"
        "front: SELECT * FROM LOC_MAST WHERE  TRN_CODE = '*' \n"
        "back: Delete From POS_MAST\r\n Where Sal_Date ='113/03/15'\r\n And   Sal_NO   ='S''1      '\r\n"
        " And   ORD_NO   ='001'\n"
        "back: SELECT * From POS_MAST Where Sal_Date ='113/03/15' And   Sal_NO   ='S''1      ' And   ORD_NO   ='001'\n"
        "back: INSERT INTO \"POS_MAST\" (\"SAL_DATE\", \"SAL_NO\", \"ORD_NO\", \"PDC_NO\", \"CO_NAME\","
        " \"SAL_QTY\", \"U_PRICE\", \"PER\", \"PER_AMT\", \"SAL_CODE\", \"V_CODE\", \"AMT\", \"TASTE\","
        " \"TEMP_NO\", \"BAR_CODE\", \"BAT_CODE\", \"V_BAR_CODE\", \"V_PDC_NO\", \"PAK_QTY\", \"ORG_QTY\","
        " \"ORG_PRICE\", \"TAX_KIND\", \"DIS_PER\", \"DIS_AMT\", \"TTT_AMT\", \"TTT_AMT_N\", \"DIS_SHARE\","
        " \"TTT_SHARE\", \"RDD_PRICE\", \"TEMPPRODID\", \"TBAR_CODE\", \"BILLID_NO\","
        " \"ORD_NO_MAIN\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
        " ?, ?, ?, ?, ?, ?, ?, ?)\n"
        "front: UPDATE CREDIT_CARD \r\nSET TRN_CODE ='*'\r\nWHERE  TRN_CODE IS NULL\r\nOR     TRN_CODE =''  \n"
        "front: SELECT * FROM CREDIT_CARD WHERE  TRN_CODE = '*' \n"
        "back: Delete From CREDIT_CARD \r\n Where Sal_Date ='113/03/15'\r\n And   Sal_NO   ='S''1'\r\n"
        " And   COALESCE(RECEIPT_NO, '') ='R1' And   COALESCE(APPROVAL_NO, '') ='A1'\n"
        "back: select * from CREDIT_CARD  Where Sal_Date ='113/03/15' And   Sal_NO   ='S''1' And   "
        "COALESCE(RECEIPT_NO, '') ='R1' And   COALESCE(APPROVAL_NO, '') ='A1'\n"
        "back: INSERT INTO \"CREDIT_CARD\" (\"SAL_DATE\", \"SAL_NO\", \"CARD_BANK\", \"MCH_NO\", \"INV_NO\","
        " \"MAN_CODE\", \"CLASS_NO\", \"TRANS_TYPE\", \"HOST_ID\", \"RECEIPT_NO\", \"CARD_NO\","
        " \"CARD_EXPIRE_DATE\", \"TRANS_AMOUNT\", \"TRANS_DATE\", \"TRANS_TIME\", \"APPROVAL_NO\","
        " \"REBATE_POINT\", \"ECR_RESPONSE_CODE\", \"ECR_TERMINAL_ID\", \"REAL_AMOUNT\", \"REBATE_AMOUNT\","
        " \"ORDER_NO\", \"RESERVE1\", \"RESERVE2\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
        " ?, ?, ?, ?, ?, ?, ?)\n"
        "front: update CREDIT_CARD \r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'\n"
        "front: update LOC_MAIN\r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'\n"
        "front: update LOC_MAST\r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'\n"
        "front: update LOC_MAID\r\nSet TRN_CODE ='*'\r\nWhere  TRN_CODE IS NULL\r\nor     TRN_CODE =''  \n"
        "front: SELECT * FROM LOC_MAID WHERE  TRN_CODE = '*' \n"
        "front: update LOC_MASD\r\nSet TRN_CODE ='*'\r\nWhere  TRN_CODE IS NULL\r\nor     TRN_CODE =''  \n"
        "front: SELECT * FROM LOC_MASD WHERE  TRN_CODE = '*' \n"
        "front: UPDATE CREDIT_CARD \r\nSET TRN_CODE ='*'\r\nWHERE  TRN_CODE IS NULL\r\nOR     TRN_CODE =''  \n"
        "front: SELECT * FROM CREDIT_CARD WHERE  TRN_CODE = '*' \n"
        "front: update CREDIT_CARD \r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'\n"
        "front: update LOC_MAID\r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'\n"
        "front: update LOC_MASD\r\n Set Trn_Code ='Y'\r\nWhere  Trn_Code ='*'\n";
    EXPECT_EQ(sent, expected);
}
