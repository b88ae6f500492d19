/*
 * Runs the check for headers without lines and the clean-up of voided sales against test
 * databases, either called directly or as part of whole posting runs. Each test puts rows straight
 * into the ERP and back tables, sets the store's clock, runs the stage and then compares the
 * activity log, the rows left and, in some tests, the exact SQL sent. The clock must be set before
 * the check runs, because the check takes both its hour and its date from it. The back database
 * writes years 1911 lower than the ERP does, so 113/03/05 there and 2024/03/05 here are the same
 * day.
 */
#include "post/StageSupport.h"

#include "post/DataCheck.h"
#include "post/LaterStages.h"
#include "post/VoidedCleanUp.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::ErpTypes;
using qv::test::PostingStore;
using qv::test::Statements;

namespace {

// Gives the check the signature that test::diagnosed calls, handing on only the statement group
// the check needs.
void dataCheck(const post::PostingContext& c, const post::RunStatements& s)
{
    post::checkData(c, s.dataCheck);
}

// Fills only the two key columns, which are all that the check and the clean-up compare. The row
// goes in without any posting, so a header can stand without lines.
void erpHeader(PostingStore& store, const std::string& table, const std::string& date, const std::string& saleNo)
{
    test::insertRow(store.erp, table, {{"SAL_DATE", test::quoted(date)}, {"SAL_NO", test::quoted(saleNo)}});
}

void erpLine(PostingStore& store, const std::string& table, const std::string& date, const std::string& saleNo,
             const std::string& ordNo = "001")
{
    test::insertRow(
        store.erp, table,
        {{"SAL_DATE", test::quoted(date)}, {"SAL_NO", test::quoted(saleNo)}, {"ORD_NO", test::quoted(ordNo)}});
}

// The sales of an ERP table: "<SAL_DATE> <SAL_NO>" in key order, comma separated.
std::string sales(PostingStore& store, const std::string& table)
{
    // Trimming gives the same text whether or not the column type pads with blanks. The sort uses
    // the untrimmed values, so " F" comes before "B" though both print without blanks. An empty
    // table gives an empty text.
    return store.erpScalar("SELECT LIST(s, ', ') FROM (SELECT TRIM(SAL_DATE) || ' ' || TRIM(SAL_NO) AS s FROM " +
                           table + " ORDER BY SAL_DATE, SAL_NO)");
}

// The back POS_MAIN marks: "<SAL_NO>:<TRAN_CODE>" in key order.
std::string backMarks(PostingStore& store)
{
    // A null mark shows as "-", because LIST would otherwise drop the whole entry without a trace.
    return store.backScalar("SELECT LIST(s, ' ') FROM (SELECT TRIM(SAL_NO) || ':' || COALESCE(TRIM(TRAN_CODE), '-') "
                            "AS s FROM POS_MAIN ORDER BY SAL_NO)");
}

} // namespace

// The check works only in the hour that starts at 21:00; the clean-up at every hour.
TEST(DataCheck, RunsOnlyInTheHourThatStartsAt2100)
{
    struct Case {
        int hour, minute;
        bool checks;
    };
    // The minutes on both sides of each limit: 21:00 is the first that checks, 21:59 the last.
    const Case cases[] = {{20, 59, false}, {21, 0, true}, {21, 59, true}, {22, 0, false}};
    PostingStore store;
    // All cases share one store, so the tables are emptied first; otherwise rows kept by the 20:59
    // case would be counted at 21:00.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        for (const char* table : {"POS_SUB", "POS_MASTER", "POS_MASTERD"})
            store.erp.exec(std::string("DELETE FROM ") + table);
        store.back.exec("DELETE FROM POS_MAIN");
        erpHeader(store, "POS_MASTER", "2024/03/05", "A");
        store.addHeader("POS_MAIN", "A", {{"SAL_DATE", "'113/03/05'"}, {"TRAN_CODE", "'True'"}});
        // A voided sale still in the ordinary-sales tables.
        erpHeader(store, "POS_MASTERD", "2024/03/04", "V");
        // V is dated the day before, so the check passes over it even at 21:00 and only the
        // clean-up can remove it.
        erpHeader(store, "POS_MASTER", "2024/03/04", "V");
        erpLine(store, "POS_SUB", "2024/03/04", "V");
        store.clock.setLocal(2024, 3, 5, c.hour, c.minute, 0);
        // The log grows across the cases; remembering its length limits the comparison to what
        // this case adds.
        const std::size_t from = store.display.logCount();
        post::checkData(store.context(), store.statements().dataCheck);
        post::removeVoidedSales(store.statements().cleanUp);
        EXPECT_EQ(store.log(from),
                  c.checks ? "資料檢核有資料1筆異常..!\n異常資料:113/03/05__A重收設定中..!\n資料檢核完成..!\n" : "");
        // At 21:00 the check removes A and the clean-up removes V, which leaves nothing. At 20:59
        // only V goes, and A keeps both its header and its 'True' mark.
        EXPECT_EQ(sales(store, "POS_MASTER"), c.checks ? "" : "2024/03/05 A");
        EXPECT_EQ(backMarks(store), c.checks ? "A:Wait" : "A:True");
        EXPECT_EQ(sales(store, "POS_SUB"), "");
        EXPECT_EQ(sales(store, "POS_MASTERD"), "2024/03/04 V");
    }
}

// Only today's headers, written "YYYY/MM/DD", are examined. Each orphan is logged and its
// back header reset; only then are the lines and headers of the orphans whose reset changed
// a row removed, the lines of each before its header. An orphan that no back header takes
// (none at all, or one whose SAL_NO differs in blanks) is reported and kept: nothing could
// post it again.
TEST(DataCheck, TodaysOrphanHeadersAreSentBackAndRemovedUnlessNoBackHeaderTakesThem)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.clock.setLocal(2024, 3, 5, 21, 30, 0);
        erpHeader(store, "POS_MASTER", "2024/03/05", "A"); // orphan
        erpHeader(store, "POS_MASTER", "2024/03/05", "B"); // has its line
        erpLine(store, "POS_SUB", "2024/03/05", "B");
        erpHeader(store, "POS_MASTER", "2024/03/04", "C");  // yesterday
        // Dates are compared as text: in "2024/3/5" the "3" sorts after the "0" of "2024/03/05",
        // so the row lies above the upper limit and is not examined.
        erpHeader(store, "POS_MASTER", "2024/3/5", "D");    // one-digit month and day
        erpHeader(store, "POS_MASTER", "2024/03/05", "E");  // orphan without a back header
        // Trailing blanks do not count in an SQL comparison but leading ones do, so ' F' does not
        // match the back header 'F'.
        erpHeader(store, "POS_MASTER", "2024/03/05", " F"); // orphan whose back SAL_NO has no blank
        for (const char* no : {"A", "B", "F"})
            store.addHeader("POS_MAIN", no, {{"SAL_DATE", "'113/03/05'"}, {"TRAN_CODE", "'True'"}});
        store.addHeader("POS_MAIN", "C", {{"SAL_DATE", "'113/03/04'"}, {"TRAN_CODE", "'True'"}});
        store.addHeader("POS_MAIN", "D", {{"SAL_DATE", "'113/3/5'"}, {"TRAN_CODE", "'True'"}});
        test::openConnections(store);
        Statements seen(store);
        // Collects the activity log, any failure that escapes and the standard error output, so
        // that each can be compared separately.
        const test::Diagnosed d = test::diagnosed(store, dataCheck);

        // The log and the statements carry the number as read, which for a CHAR(12) column
        // includes its trailing blanks.
        const std::string a = test::padded(types, "A", 12), e = test::padded(types, "E", 12),
                          f = test::padded(types, " F", 12);
        // The count of 3 covers A, E and F. E and F each get a second line, because their reset
        // was tried and changed no row.
        EXPECT_EQ(d.log, "資料檢核有資料3筆異常..!\n異常資料:113/03/05__" + a + "重收設定中..!\n異常資料:113/03/05__" +
                             e + "重收設定中..!\n異常資料:113/03/05__" + e +
                             "後台無此筆,保留..!\n異常資料:113/03/05__" + f + "重收設定中..!\n異常資料:113/03/05__" +
                             f + "後台無此筆,保留..!\n資料檢核完成..!\n");
        EXPECT_EQ(d.failure, "");
        // Standard error names the back table and the condition that found nothing, so the sale
        // can be looked up by hand.
        EXPECT_NE(d.err.find("POS_MAIN"), std::string::npos) << d.err;
        EXPECT_NE(d.err.find("SAL_NO = '" + e + "'"), std::string::npos) << d.err;
        std::vector<std::string> expected = {
            "erp: select sal_date,sal_no from pos_master where not exists (select sal_date,sal_no from pos_sub where "
            "pos_sub.sal_date = pos_master.sal_date and pos_sub.sal_no = pos_master.sal_no)and sal_date between "
            "'2024/03/05' and '2024/03/05'"};
        // All three resets are sent, since only the number of rows changed tells whether a back
        // header exists.
        for (const std::string& no : {a, e, f})
            expected.push_back("back: UPDATE POS_MAIN SET TRAN_CODE = 'Wait' \r\n WHERE SAL_DATE = '113/03/05'\r\n AND "
                               "SAL_NO = '" +
                               no + "'");
        // Only A reaches the deletes: its reset changed a row, so a later run can post it again.
        for (const char* table : {"pos_sub", "pos_master"})
            expected.push_back(std::string("erp: delete from ") + table +
                               " where sal_date = '2024/03/05'\r\n AND "
                               "SAL_NO = '" +
                               a + "'");
        // The whole list is compared: one query, three resets, then two deletes. A delete sent
        // before the last reset would fail here.
        EXPECT_EQ(seen.texts, expected);
        // F stays 'True' because the reset asked for ' F'. E is missing because it never had a
        // back header.
        EXPECT_EQ(backMarks(store), "A:Wait B:True C:True D:True F:True");
        EXPECT_EQ(sales(store, "POS_MASTER"), "2024/03/04 C, 2024/03/05 F, 2024/03/05 B, 2024/03/05 E, 2024/3/5 D");
        EXPECT_EQ(sales(store, "POS_SUB"), "2024/03/05 B");
    }
}

// C has no lines either, but it is dated yesterday, so it must not count as an orphan.
TEST(DataCheck, WithoutOrphansOnlyTheClosingLineIsLoggedAndTheBackIsNotTouched)
{
    PostingStore store;
    store.clock.setLocal(2024, 3, 5, 21, 0, 0);
    erpHeader(store, "POS_MASTER", "2024/03/05", "B");
    erpLine(store, "POS_SUB", "2024/03/05", "B");
    erpHeader(store, "POS_MASTER", "2024/03/04", "C");
    test::openConnections(store);
    Statements seen(store);
    post::checkData(store.context(), store.statements().dataCheck);
    EXPECT_EQ(store.log(), "資料檢核完成..!\n");
    EXPECT_EQ(seen.starting("back: "), std::vector<std::string>{});
    // Together with the comparison above, this means that the query for orphans in the ERP is all
    // that was sent.
    EXPECT_EQ(seen.texts.size(), 1u);
    EXPECT_EQ(sales(store, "POS_MASTER"), "2024/03/04 C, 2024/03/05 B");
}

// A sale whose ERP lines went missing is found by the check, and the next run posts it again
// from the back database, header and lines.
TEST(DataCheck, AnOrphanHeaderIsPostedAgainWithItsLinesByTheNextRun)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.clock.setLocal(2024, 3, 15, 21, 10, 0);
        store.addHeader("POS_MAIN", "00012");
        store.addLine("POS_MAST", "00012");
        store.addLine("POS_MAST", "00012", {{"ORD_NO", "'002'"}});
        // The first run posts the sale and marks it 'True'. The check comes after the posting
        // passes, so by then the header has its lines and nothing is reported.
        store.run(post::laterStages());
        EXPECT_NE(store.log().find("POS_COST Tran ...!\n資料檢核完成..!\n資料轉移完成..!\n"), std::string::npos)
            << store.log();
        // Only the ERP lines go; the back rows stay and are the source for posting the sale again.
        store.erp.exec("DELETE FROM POS_SUB");

        std::size_t from = store.display.logCount();
        // The 'True' mark keeps the posting passes off the sale, so its header still has no lines
        // when the check runs. The reset comes too late for this run's passes, which is why it
        // takes one more run to bring the sale back.
        store.run(post::laterStages());
        EXPECT_NE(store.log(from).find("POS_COST Tran ...!\n資料檢核有資料1筆異常..!\n異常資料:113/03/15__" +
                                       test::padded(types, "00012", 12) +
                                       "重收設定中..!\n資料檢核完成..!\n資料轉移完成..!\n"),
                  std::string::npos)
            << store.log(from);
        EXPECT_EQ(sales(store, "POS_MASTER"), "");
        EXPECT_EQ(backMarks(store), "00012:Wait");

        from = store.display.logCount();
        // The 'Wait' mark makes the sale due again, and the check that follows in the same run
        // finds it complete.
        store.run(post::laterStages());
        EXPECT_NE(store.log(from).find("POS_COST Tran ...!\n資料檢核完成..!\n資料轉移完成..!\n"), std::string::npos)
            << store.log(from);
        EXPECT_EQ(sales(store, "POS_MASTER"), "2024/03/15 00012");
        // The list has one entry for each row, so the sale appearing twice stands for its two
        // lines.
        EXPECT_EQ(sales(store, "POS_SUB"), "2024/03/15 00012, 2024/03/15 00012");
        EXPECT_EQ(backMarks(store), "00012:True");
    }
}

// Every sale that stands in POS_MASTERD leaves POS_SUB and then POS_MASTER; other sales,
// the same number on another day among them, and POS_MASTERD itself stay.
TEST(DataCheck, TheCleanUpRemovesVoidedSalesFromTheOrdinarySalesTables)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        erpHeader(store, "POS_MASTERD", "2024/03/15", "V");
        erpLine(store, "POS_SUBD", "2024/03/15", "V");
        erpHeader(store, "POS_MASTER", "2024/03/15", "V");
        erpLine(store, "POS_SUB", "2024/03/15", "V");
        erpLine(store, "POS_SUB", "2024/03/15", "V", "002");
        erpHeader(store, "POS_MASTER", "2024/03/15", "K");
        erpLine(store, "POS_SUB", "2024/03/15", "K");
        // The same number one day earlier: a removal that compared only SAL_NO would take this
        // sale too.
        erpHeader(store, "POS_MASTER", "2024/03/14", "V");
        erpLine(store, "POS_SUB", "2024/03/14", "V");
        // A voided sale standing twice, written with a trailing blank: it compares equal.
        erpHeader(store, "POS_MASTERD", "2024/03/13", "W ");
        // The removal loops over the voided headers, so the second copy deletes nothing and must
        // cause no error.
        erpHeader(store, "POS_MASTERD", "2024/03/13", "W ");
        erpHeader(store, "POS_MASTER", "2024/03/13", "W");
        erpLine(store, "POS_SUB", "2024/03/13", "W");
        // A voided header without a number matches no sale, not even a line without one.
        test::insertRow(store.erp, "POS_MASTERD", {{"SAL_DATE", "'2024/03/12'"}, {"SAL_NO", "NULL"}});
        test::insertRow(store.erp, "POS_SUB", {{"SAL_DATE", "'2024/03/12'"}, {"SAL_NO", "NULL"}});
        erpHeader(store, "POS_MASTER", "2024/03/12", "N");
        erpLine(store, "POS_SUB", "2024/03/12", "N");
        test::openConnections(store);
        Statements seen(store);
        // Called without a clock or context, so no hour is set for this test.
        post::removeVoidedSales(store.statements().cleanUp);
        // The expected text for one table. The loop runs inside the database, so one statement
        // removes every voided sale, however many there are. Its variables take their types from
        // the POS_MASTERD columns and so follow whichever column types the store was made with.
        const auto removal = [](const std::string& table) {
            return "erp: execute block as declare d type of column pos_masterd.sal_date; \r\ndeclare n type of "
                   "column pos_masterd.sal_no; begin \r\nfor select sal_date, sal_no from pos_masterd where "
                   "sal_date is not null and sal_no is not null \r\ninto :d, :n do delete from " +
                   table + " where sal_date = :d and sal_no = :n; end";
        };
        // Two statements in all, the lines before the headers.
        EXPECT_EQ(seen.texts, (std::vector<std::string>{removal("pos_sub"), removal("pos_master")}));
        EXPECT_EQ(store.log(), "");
        EXPECT_EQ(sales(store, "POS_MASTER"), "2024/03/12 N, 2024/03/14 V, 2024/03/15 K");
        EXPECT_EQ(sales(store, "POS_SUB"), "2024/03/12 N, 2024/03/14 V, 2024/03/15 K");
        // sales() cannot show this row: a null number makes the joined text null, and LIST leaves
        // nulls out. It therefore has to be counted separately.
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB WHERE SAL_NO IS NULL"), "1");
        EXPECT_EQ(sales(store, "POS_MASTERD"), "2024/03/13 W, 2024/03/13 W, 2024/03/15 V");
        EXPECT_EQ(sales(store, "POS_SUBD"), "2024/03/15 V");
    }
}
