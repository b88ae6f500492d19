#include "post/PostingStore.h"

#include "post/FieldReading.h"
#include "post/HeaderRow.h"
#include "post/LaterStages.h"
#include "post/StageSupport.h"

#include "db/CodePage.h"
#include "db/Error.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qv;
using qv::test::big5;
using qv::test::ErpTypes;
using qv::test::kFrameRest;
using qv::test::kFrameStart;
using qv::test::PostingStore;

namespace {

std::string marks(PostingStore& store, const std::string& table = "POS_MAIN")
{
    return store.backScalar(
        "SELECT LIST(SAL_NO || ':' || TRIM(COALESCE(TRAN_CODE, '<null>')), ' ') FROM (SELECT SAL_NO, "
        "TRAN_CODE FROM " +
        table + " ORDER BY SAL_NO)");
}

// Every statement text a connection sends, in order.
std::vector<std::string>& record(db::Connection& c)
{
    auto texts = std::make_shared<std::vector<std::string>>();
    c.setStatementObserver([texts](const std::string& sql) { texts->push_back(sql); });
    static std::vector<std::shared_ptr<std::vector<std::string>>> keep;
    keep.push_back(texts);
    return *texts;
}

// The text with every "#" replaced by the sale number.
std::string forSale(std::string text, const std::string& saleNo)
{
    for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + saleNo.size()))
        text.replace(at, 1, saleNo);
    return text;
}

int countStarting(const std::vector<std::string>& texts, const std::string& start)
{
    int n = 0;
    for (const auto& t : texts)
        n += t.rfind(start, 0) == 0;
    return n;
}

} // namespace

TEST(HeaderPosting, EveryColumnIsReadAndConvertedAsTheRulesSay)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "00012 ", {{"MCH_NO", "' 01 '"},    {"CO_NO", "'QV01 '"},
                                               {"CO_CODE", "' 0001'"},  {"SAL_TIME", "'09:31:02 '"},
                                               {"CST_NO", "' M0001 '"}, {"HU_PER", "'2'"},
                                               {"CLASS_NO", "'1 '"},    {"MAN_CODE", "'A101'"},
                                               {"SAL_AMT", "12.5"},     {"DISCOUNT", "-1.25"},
                                               {"DIS_TTT", "0.1"},      {"REL_SAL", "11.25"},
                                               {"CASH", "20"},          {"VISA", "0"},
                                               {"DISROL", "3"},         {"GIVE", "NULL"},
                                               {"PDCSHET", "1E3"},      {"REL_RCV", "20"},
                                               {"CHANGE", "8.75"},      {"VISA_NO", "'4563000011112222333X'"},
                                               {"USE_TYPE", "' 1'"},    {"TAB_NO", "'T''5'"},
                                               {"I_POINT", "NULL"},     {"U_POINT", "3"},
                                               {"CARD_ID", "' C1 '"},   {"ICASH_GIVE", "NULL"},
                                               {"VISA_MODE", "'1 '"},   {"DIS_PRICE", "12.5"},
                                               {"DIS_NO", "'D''1 '"},   {"DIS_PER", "0.25"},
                                               {"MAN_SALE", "'A'"},     {"CR_FLAG", "'Y'"},
                                               {"IC_CARD", "'IC9'"},    {"IC_AMT", "7"},
                                               {"N_RECAMT", "NULL"},    {"POINT_RATE", "1.5"},
                                               {"POINT_CASH", "0.25"},  {"CONSUMER", "3"}});
        store.addLine("POS_MAST", "00012 ");
        store.run();
        EXPECT_EQ(store.log(), std::string(kFrameStart) + kFrameRest);
        auto rows = store.erpRows("SELECT * FROM POS_MASTER");
        ASSERT_EQ(rows.size(), 1u);
        struct Case {
            const char* column;
            std::string expected;
        };
        const Case cases[] = {
            {"SAL_DATE", "2024/03/15"},
            {"SAL_NO", "00012"},
            {"MCH_NO", "01"},
            {"CO_NO", "QV01"},
            {"CO_CODE", "0001"},
            {"SAL_TIME", "09:31:02"},
            {"MEMBER_ID", "M0001"},
            {"HU_PER", "2"},
            {"CLASS_NO", "1"},
            {"SALES_ID", "A101"},
            {"SAL_AMT", "12.5"},
            {"DISCOUNT", "-1.25"},
            {"DIS_TTT", "0.1"},
            {"REL_SAL", "11.25"},
            {"CASH", "20"},
            {"CREDIT", "0"},
            {"DISROL", "3"},
            {"GIVE", "0"},
            {"PDCSHET", "1000"},
            {"REL_RCV", "20"},
            {"CHANGE", "8.75"},
            {"CREDIT_ID", "4563000011112222"},
            {"USE_TYPE", "1"},
            {"TAB_NO", "T'5"},
            {"STORE_ID", ""},
            {"STOCK_ID", "W01"},
            {"FLAG", db::toDatabaseText("銷")},
            {"I_POINT", "0"},
            {"U_POINT", "3"},
            {"CARD_ID", " C1 "},
            {"ICASH_GIVE", "0"},
            {"VISA_MODE", "1 "},
            {"VISA_NO", "4563000011112222333X"},
            {"CST_NO", " M0001 "},
            {"DIS_PRICE", "0"},
            {"DIS_NO", "D'1 "},
            {"DIS_PER", "0.25"},
            {"MAN_SALE", "A"},
            {"CR_FLAG", "Y"},
            {"IC_CARD", "IC9"},
            {"IC_AMT", "7"},
            {"N_RECAMT", "0"},
            {"POINT_RATE", "1.5"},
            {"POINT_CASH", "0.25"},
            {"CONSUMER", "3"},
        };
        for (const Case& c : cases)
            EXPECT_PRED3(test::stored, types, rows[0][c.column], c.expected) << c.column;
        EXPECT_EQ(rows[0].size(), std::size(cases));
        // The line was found by the trimmed sale number and keeps its own.
        EXPECT_PRED3(test::stored, types, store.erpScalar("SELECT SAL_NO FROM POS_SUB"), "00012 ");
        EXPECT_EQ(marks(store), "00012 :True");
    }
}

// Posting a sale again replaces its header and lines as a whole: the same rows, never two.
TEST(HeaderPosting, ASalePostedAgainGivesTheSameRows)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "00012", {{"CONSUMER", "4"}});
        store.addLine("POS_MAST", "00012");
        store.addLine("POS_MAST", "00012", {{"ORD_NO", "'002'"}});
        store.run();
        const auto first = store.erpSnapshot();
        auto& texts = record(store.dbs->SQLConnection1);
        store.back.exec("UPDATE POS_MAIN SET TRAN_CODE = NULL");
        store.run();
        EXPECT_EQ(store.erpSnapshot(), first);
        EXPECT_EQ(countStarting(texts, "DELETE FROM POS_MASTER WHERE"), 1);
        EXPECT_EQ(store.erpScalar("SELECT CONSUMER FROM POS_MASTER"), "4");

        store.back.exec("UPDATE POS_MAIN SET TRAN_CODE = NULL, SAL_AMT = 90");
        store.back.exec("DELETE FROM POS_MAST WHERE ORD_NO = '002'");
        store.run();
        EXPECT_PRED3(test::stored, types, store.erpScalar("SELECT SAL_AMT FROM POS_MASTER"), "90");
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB"), "1");
    }
}

TEST(HeaderPosting, SalesTurnedIntoSalesOrdersAreSkipped)
{
    PostingStore store;
    for (int i = 1; i <= 10; ++i) {
        char no[8];
        std::snprintf(no, sizeof no, "%05d", i);
        store.addHeader("POS_MAIN", i == 3 ? "00003 " : no);
        store.addLine("POS_MAST", no);
    }
    store.erp.exec("INSERT INTO POSTOSALE (SAL_DATE, SAL_NO) VALUES ('2024/03/15', '00003')");
    store.erp.exec("INSERT INTO POSTOSALE (SAL_DATE, SAL_NO) VALUES ('2024/03/15', '00007')");
    // A row without a sale number turns nothing into a sales order.
    store.erp.exec("INSERT INTO POSTOSALE (SAL_DATE, SAL_NO) VALUES ('2024/03/15', NULL)");
    // The point-exchange pass asks for a date no sale has: its sale is posted.
    store.addHeader("POS_MAIN_CHG", "00003");
    store.run();
    EXPECT_EQ(store.log(), std::string(kFrameStart) +
                               "2024/03/15:00003 已銷售轉出到銷貨單..\n"
                               "2024/03/15:00007已銷售轉出到銷貨單..\n" +
                               kFrameRest);
    EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER"), "8");
    EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB WHERE SAL_NO IN ('00003', '00007')"), "0");
    EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POSCHANGE_MASTER"), "1");
    EXPECT_EQ(store.backScalar("SELECT COUNT(*) FROM POS_MAIN WHERE TRAN_CODE = 'True'"), "10");
    // ProgressBar1 stops short for the skipped ones (the point-exchange pass set it anew).
    bool eightOfTen = false;
    for (const auto& c : store.view.changes)
        eightOfTen = eightOfTen || (c.bar == 1 && c.maximum == 10 && c.position == 8);
    EXPECT_TRUE(eightOfTen);
}

// One bad header among three, first, in the middle or last, in whole posting runs: it is
// reported and held back (mark null), every other header is posted with its line and marked
// 'True', and the run goes on to its end. Until its cause is put right every run reports it
// again, re-posts nothing that moved and adds no ERP row; then it is posted like the others.
TEST(HeaderPosting, ABadHeaderAffectsOnlyItselfAndIsPostedOnceItsCauseIsMended)
{
    struct Case {
        const char* what;
        test::Literals header;          // the bad header, over the default
        std::vector<std::string> cause; // ERP statements that make the failure; "#" is the sale
        const char* erpMend;            // what puts the cause right, in the ERP or the back
        const char* backMend;
        const char* lines; // its log lines in every run until mended; "@" is PROD_ID as read
        bool headerStands; // the bad sale's ERP header after the first run
        bool lineStands;   // its ERP line after the first run
    };
    const Case cases[] = {
        {"unknown machine",
         {{"MCH_NO", "' 09 '"}},
         {},
         "INSERT INTO MCH_ITEM (MCH_NO, STOCK_ID) VALUES ('09', 'W09')",
         "",
         "09 機號設置有誤..!\n2024/03/15#!\n",
         false,
         false},
        {"a bare value that is no number",
         {{"SAL_AMT", "NULL"}},
         {},
         "",
         "UPDATE POS_MAIN SET SAL_AMT = 5",
         "2024/03/15#\n",
         false,
         true},
        {"the header insert refused",
         {{"SAL_AMT", "77"}},
         {"ALTER TABLE POS_MASTER ADD CONSTRAINT NO_77 CHECK (SAL_AMT <> 77)"},
         "ALTER TABLE POS_MASTER DROP CONSTRAINT NO_77",
         "",
         "2024/03/15#\n",
         false,
         true},
        // An earlier copy of the sale stands and a trigger keeps it: nothing is inserted beside it.
        {"the re-post's delete fails",
         {},
         {"INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('2024/03/15', '#', 1)",
          "CREATE EXCEPTION KEPT 'kept by a trigger'",
          "CREATE TRIGGER KEEP_SALE FOR POS_MASTER BEFORE DELETE AS BEGIN IF (OLD.SAL_NO = '#') THEN EXCEPTION KEPT; "
          "END"},
         "DROP TRIGGER KEEP_SALE",
         "",
         "2024/03/15#!\n",
         true,
         false},
        {"a line the ERP database refuses",
         {},
         {"ALTER TABLE POS_SUB ADD CONSTRAINT NO_TEA CHECK (PROD_ID <> '4710011')"},
         "ALTER TABLE POS_SUB DROP CONSTRAINT NO_TEA",
         "",
         "2024/03/15#__@_detail error!\n2024/03/15#!\n",
         true,
         false},
        {"a date that does not convert",
         {{"SAL_DATE", "'113-03-15'"}},
         {},
         "",
         "UPDATE POS_MAIN SET SAL_DATE = '113/03/15'",
         "113-03-15#!\n",
         false,
         false},
        {"a null date",
         {{"SAL_DATE", "NULL"}},
         {},
         "",
         "UPDATE POS_MAIN SET SAL_DATE = '113/03/15'",
         "#!\n",
         false,
         false},
    };
    const std::vector<std::string> sales = {"00011", "00012", "00013"};
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed})
        for (const Case& c : cases)
            for (const std::string& bad : sales) {
                // Where the bad header stands does not depend on the ERP's types: the other
                // types take it in the middle only.
                if (types == ErpTypes::Typed && bad != "00012")
                    continue;
                SCOPED_TRACE(std::string(test::name(types)) + ", " + c.what + ", sale " + bad);
                PostingStore store(types);
                for (const std::string& sale : sales) {
                    store.addHeader("POS_MAIN", sale, sale == bad ? c.header : test::Literals{});
                    store.addLine("POS_MAST", sale, {{"PDC_NO", sale == bad ? "'4710011'" : "'4710012'"}});
                }
                for (const std::string& sql : c.cause)
                    store.erp.exec(forSale(sql, bad));
                // The sale numbers standing in an ERP table, in order.
                const auto erpSales = [&](const char* table) {
                    return store.erpScalar(std::string("SELECT LIST(s) FROM (SELECT TRIM(SAL_NO) AS s FROM ") + table +
                                           " ORDER BY 1)");
                };
                const auto salesWith = [&](bool withBad) {
                    std::string out;
                    for (const std::string& sale : sales)
                        if (sale != bad || withBad)
                            out += (out.empty() ? "" : ",") + sale;
                    return out;
                };
                std::string heldMarks;
                for (const std::string& sale : sales)
                    heldMarks += (heldMarks.empty() ? "" : " ") + sale + (sale == bad ? ":<null>" : ":True");
                // The log of a run up to the end of the ordinary-sales pass, and its last line.
                const auto firstPass = [](const std::string& log) {
                    return log.substr(0, log.find("Connected Successful..!\n", std::strlen(kFrameStart)));
                };
                const auto lastLine = [](const std::string& log) {
                    return log.substr(log.rfind('\n', log.size() - 2) + 1);
                };
                std::string lines = forSale(c.lines, bad);
                if (const std::size_t at = lines.find('@'); at != std::string::npos)
                    lines.replace(at, 1, test::padded(types, "4710011", 20));
                const std::string expectedPass = std::string(kFrameStart) + lines + "09:30:15\n";

                store.run(post::laterStages());
                EXPECT_EQ(firstPass(store.log()), expectedPass);
                EXPECT_EQ(lastLine(store.log()), "資料轉移完成..!\n");
                EXPECT_EQ(erpSales("POS_MASTER"), salesWith(c.headerStands));
                EXPECT_EQ(erpSales("POS_SUB"), salesWith(c.lineStands));
                EXPECT_EQ(marks(store), heldMarks);
                EXPECT_EQ(store.state.tally.salesPosted, 2);
                EXPECT_EQ(store.state.tally.salesFailed, 1);

                // The next run, a new agent process, meets the same cause: the same lines, and
                // nothing else written.
                const auto before = store.erpSnapshot();
                store.restart();
                const auto& texts = record(store.dbs->SQLConnection1);
                std::size_t from = store.display.logCount();
                store.run(post::laterStages());
                EXPECT_EQ(firstPass(store.log(from)), expectedPass);
                EXPECT_EQ(lastLine(store.log(from)), "資料轉移完成..!\n");
                EXPECT_EQ(store.erpSnapshot(), before);
                EXPECT_EQ(marks(store), heldMarks);
                // The header insert carries its values bound: the statement after it, its
                // written form when the bound one was refused, names the sale.
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    const std::string& t = texts[i];
                    if (t.rfind("INSERT INTO POS_", 0) != 0 && t.rfind("DELETE FROM POS_", 0) != 0)
                        continue;
                    const bool bound = t.find("VALUES(?") != std::string::npos;
                    ASSERT_LT(i + (bound ? 1 : 0), texts.size()) << t;
                    const std::string& named = bound ? texts[i + 1] : t;
                    EXPECT_NE(named.find(bad), std::string::npos) << named;
                }

                // Once its cause is put right it is posted like the others: one header and one
                // line each.
                if (*c.erpMend)
                    store.erp.exec(c.erpMend);
                if (*c.backMend)
                    store.back.exec(c.backMend);
                store.restart();
                from = store.display.logCount();
                store.run(post::laterStages());
                EXPECT_EQ(firstPass(store.log(from)), std::string(kFrameStart) + "09:30:15\n");
                EXPECT_EQ(marks(store), "00011:True 00012:True 00013:True");
                EXPECT_EQ(erpSales("POS_MASTER"), "00011,00012,00013");
                EXPECT_EQ(erpSales("POS_SUB"), "00011,00012,00013");
            }
}

// A refused header's statement carries card and customer numbers; what the agent prints
// about it (the log on standard output, the diagnostics on standard error) names the table,
// the sale and the statement, never those values.
TEST(HeaderPosting, ARefusedHeaderIsReportedWithoutItsCardOrCustomerValues)
{
    const std::vector<std::string> secrets = {"4311951234567890", "C7654321098", "9876543210123"};
    ::setenv("QUORVANE_TEST_LOUD", "1", 1); // the display then writes as the agent's does
    PostingStore store(ErpTypes::Site);
    ::unsetenv("QUORVANE_TEST_LOUD");
    store.addHeader("POS_MAIN", "00012",
                    {{"SAL_AMT", "77"}, {"VISA_NO", "'" + secrets[0] + "'"}, {"CST_NO", "'" + secrets[1] + "'"},
                     {"CARD_ID", "'" + secrets[2] + "'"}});
    store.addLine("POS_MAST", "00012", {});
    store.erp.exec("ALTER TABLE POS_MASTER ADD CONSTRAINT NO_77 CHECK (SAL_AMT <> 77)");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    store.run(post::laterStages());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.state.tally.salesFailed, 1);
    EXPECT_TRUE(err.find("POS_MASTER 2024/03/15:00012") != std::string::npos) << err;
    EXPECT_TRUE(err.find(store.erp.connectString()) != std::string::npos) << err;
    EXPECT_TRUE(err.find("INSERT INTO POS_MASTER") != std::string::npos) << err;
    // No run of six digits (or letters and digits) of any of the values.
    for (const std::string& secret : secrets)
        for (std::size_t at = 0; at + 6 <= secret.size(); ++at) {
            const std::string piece = secret.substr(at, 6);
            EXPECT_EQ(out.find(piece), std::string::npos) << piece << " on standard output:\n" << out;
            EXPECT_EQ(err.find(piece), std::string::npos) << piece << " on standard error:\n" << err;
        }
}

// The header insert is compiled once: its values are bound, and an ERP stores from them what
// it stores from the insert as written, whatever its column types. An empty value stays in
// the text (bound into a number or date column it would be NULL, where '' fails).
TEST(HeaderPosting, TheBoundHeaderInsertStoresWhatTheWrittenInsertStores)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "00012",
                        {{"SAL_AMT", "120.50"}, {"CO_NO", "NULL"}, {"DIS_PER", "'1E2'"}, {"N_RECAMT", "'3.50'"},
                         {"DIS_PRICE", "'12.50'"}, {"VISA_NO", "'4311951234567890123'"}});
        test::openConnections(store);
        db::Connection& erp = store.dbs->SQLConnection1;
        db::RowSet& back = store.dbs->CDS_S1;
        post::openRows(back, "SELECT * FROM POS_MAIN");
        const post::FractionColumns target = post::fractionColumns(erp, "POS_MASTER");
        const auto row = [&](const char* saleNo) {
            return post::headerRow(post::CurrentRow(back), {"2024/03/15", saleNo, "ST01"}, target);
        };
        const post::BoundStatement bound = post::headerInsert("POS_MASTER", row("B"));
        EXPECT_NE(bound.bound().find(",?,"), std::string::npos) << bound.bound();
        EXPECT_NE(bound.bound().find(",'',"), std::string::npos) << bound.bound();
        EXPECT_EQ(bound.literal(), post::insertStatement("POS_MASTER", row("B")));
        bound.execute(erp);
        erp.execute(post::insertStatement("POS_MASTER", row("L")));
        auto stored = store.erpRows("SELECT * FROM POS_MASTER ORDER BY SAL_NO");
        ASSERT_EQ(stored.size(), 2u);
        for (auto& r : stored)
            r.erase("SAL_NO");
        EXPECT_EQ(stored[0], stored[1]);
    }
}

TEST(HeaderPosting, ANullBareValueIsRefusedBeforeAnythingIsSent)
{
    PostingStore store;
    store.addHeader("POS_MAIN", "00012", {{"CASH", "NULL"}});
    auto& texts = record(store.dbs->SQLConnection1);
    store.run();
    EXPECT_EQ(countStarting(texts, "INSERT INTO POS_MASTER"), 0);
    EXPECT_NE(store.log().find("2024/03/1500012\n"), std::string::npos);
}

TEST(HeaderPosting, TheVoidedPassRemovesTheSaleFromTheOrdinaryTables)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "00012");
        store.addLine("POS_MAST", "00012");
        store.addHeader("POS_MAIN", "00013");
        store.addLine("POS_MAST", "00013");
        store.run();
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB"), "2");
        // Voided later: collection moves it to the voided tables.
        store.addHeader("POS_MAID", "00012");
        store.addLine("POS_MASD", "00012");
        store.addLine("POS_MASD", "00012", {{"ORD_NO", "'002'"}});
        store.run();
        EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO)) FROM POS_MASTER"), "00013");
        EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO)) FROM POS_SUB"), "00013");
        EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO)) FROM POS_MASTERD"), "00012");
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUBD"), "2");
        EXPECT_EQ(marks(store, "POS_MAID"), "00012:True");
    }
}

// Quotes in sale numbers and Big5 texts whose second byte is 0x5C arrive byte for byte.
TEST(HeaderPosting, QuotesAndBig5BytesArriveUnchanged)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.addHeader("POS_MAIN", "A'1", {{"CST_NO", big5("許功蓋")}});
        store.addLine("POS_MAST", "A'1",
                      {{"PDC_NO", "'4710011'"}, {"CO_NAME", big5("許氏咖啡")}, {"TASTE", big5("少糖'去冰\\")}});
        store.addHeader("POS_MAIN_CHG", "Z' OR '1");
        store.run();
        EXPECT_EQ(store.log(), std::string(kFrameStart) + kFrameRest);
        auto header = store.erpRows("SELECT * FROM POS_MASTER");
        ASSERT_EQ(header.size(), 1u);
        EXPECT_PRED3(test::stored, types, header[0]["SAL_NO"], "A'1");
        EXPECT_PRED3(test::stored, types, header[0]["CST_NO"], db::toDatabaseText("許功蓋"));
        auto line = store.erpRows("SELECT * FROM POS_SUB");
        ASSERT_EQ(line.size(), 1u);
        EXPECT_EQ(line[0]["CO_NAME"], db::toDatabaseText("許氏咖啡"));
        EXPECT_EQ(line[0]["TASTE"], db::toDatabaseText("少糖'去冰\\"));
        EXPECT_EQ(line[0]["PROD_NAME"], db::toDatabaseText("許氏咖啡"));
        EXPECT_PRED3(test::stored, types, line[0]["SAL_NO"], "A'1");
        EXPECT_PRED3(test::stored, types, store.erpScalar("SELECT SAL_NO FROM POSCHANGE_MASTER"), "Z' OR '1");
    }
}

// A failed header whose back row changed or went before its hold-back: setting its mark back
// changes no row, and that is reported with the values as read.
TEST(HeaderPosting, AHoldBackThatChangesNoRowIsReported)
{
    struct Case {
        const char* header;
        const char* log; // the whole activity log of the run
    };
    const Case cases[] = {
        {"POS_MAIN", "連結就緒..\n09:30:15\nConnected Successful..!\n09 機號設置有誤..!\n2024/03/1500012!\n"
                     "POS_MAIN:113/03/15:00012 標記重設無資料..!\n09:30:15\nConnected Successful..!\n09:30:15\n"
                     "Connected Successful..!\n09:30:15\n資料轉移完成..!\n"},
        {"POS_MAID", "連結就緒..\n09:30:15\nConnected Successful..!\n09:30:15\nConnected Successful..!\n"
                     "09 機號設置有誤..!\n2024/03/1500012!\nPOS_MAID:113/03/15:00012 標記重設無資料..!\n09:30:15\n"
                     "Connected Successful..!\n09:30:15\n資料轉移完成..!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        PostingStore store;
        const std::string table = c.header;
        store.addHeader(table, "00012", {{"MCH_NO", "'09'"}});
        store.addHeader(table, "00013");
        // The back header goes between its posting and its hold-back.
        store.dbs->SQLCon_POS.setStatementObserver([&](const std::string& sql) {
            if (sql.find("SET TRAN_CODE = NULL") != std::string::npos)
                store.back.exec("DELETE FROM " + table + " WHERE SAL_NO = '00012'");
        });
        const test::Diagnosed d = test::diagnosed(store, test::runOn(store));
        EXPECT_EQ(d.log, c.log);
        EXPECT_EQ(d.failure, "");
        EXPECT_NE(d.err.find(table + ": resetting the mark of a failed header changed no row"), std::string::npos)
            << d.err;
        EXPECT_NE(d.err.find("SAL_NO = '00012'"), std::string::npos) << d.err;
        EXPECT_EQ(marks(store, table), "00013:True");
    }
}

// DIS_PRICE, IC_AMT and the lines' quantities keep their fraction where the ERP column takes
// one (a scaled NUMERIC, floating point, text) and are whole numbers (12.5 gives 0, a
// returned 1.5 gives -0) where it takes only those, as each target table types them.
TEST(HeaderPosting, FractionsAreKeptWhereTheErpColumnTakesThem)
{
    struct Case {
        ErpTypes types;
        const char* header; // the target header table, as typed
        const char* detail; // the target detail table, as typed
        const char* disPriceAndIcAmt;
        const char* quantities; // sold 1.5; returned 1.5, 2 and -2.5
    };
    const Case cases[] = {
        {ErpTypes::Site, "POS_MASTER INTEGER", "POS_SUB NUMERIC(12,3)", "0 0", "1.5 -1.5 -2 -2.5"},
        {ErpTypes::Site, "POS_MASTERD INTEGER", "POS_SUBD INTEGER", "0 0", "0 0 -2 0"},
        {ErpTypes::Site, "POSCHANGE_MASTER INTEGER", "POSCHANGE_SUB DOUBLE PRECISION", "0 0", "1.5 -1.5 -2 -2.5"},
        {ErpTypes::Typed, "POS_MASTER NUMERIC(9,0)", "POS_SUB DOUBLE PRECISION", "0 0", "1.5 -1.5 -2 -2.5"},
        {ErpTypes::Typed, "POS_MASTERD VARCHAR(12)", "POS_SUBD VARCHAR(12)", "12.5 7.25", "1.5 -1.5 -2 -2.5"},
        {ErpTypes::Typed, "POSCHANGE_MASTER BIGINT", "POSCHANGE_SUB NUMERIC(9,2)", "0 0", "1.5 -1.5 -2 -2.5"},
    };
    // The back tables of each pass, the exchange pass's numbers made text so they can hold a
    // fraction.
    const char* const sources[][2] = {
        {"POS_MAIN", "POS_MAST"}, {"POS_MAID", "POS_MASD"}, {"POS_MAIN_CHG", "POS_MAST_CHG"}};
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        PostingStore store(types);
        for (const char* sql : {"ALTER TABLE POS_MAIN_CHG ALTER DIS_PRICE TYPE VARCHAR(12)",
                                "ALTER TABLE POS_MAIN_CHG ALTER IC_AMT TYPE VARCHAR(12)",
                                "ALTER TABLE POS_MAST_CHG ALTER SAL_QTY TYPE VARCHAR(12)"})
            store.back.exec(sql);
        for (int pass = 0; pass < 3; ++pass) {
            const std::string no = "0001" + std::to_string(pass);
            store.addHeader(sources[pass][0], no, {{"DIS_PRICE", "'12.5'"}, {"IC_AMT", "'7.25'"}});
            const test::Literals lines[] = {
                {{"ORD_NO", "'001'"}, {"SAL_QTY", "'1.5'"}},
                {{"ORD_NO", "'002'"}, {"SAL_QTY", "'1.5'"}, {"SAL_CODE", big5("退")}},
                {{"ORD_NO", "'003'"}, {"SAL_QTY", "'2'"}, {"SAL_CODE", big5("退")}},
                {{"ORD_NO", "'004'"}, {"SAL_QTY", "'-2.5'"}, {"SAL_CODE", big5("退")}},
            };
            for (const test::Literals& line : lines)
                store.addLine(sources[pass][1], no, line);
        }
        store.run();
        EXPECT_EQ(store.log(), std::string(kFrameStart) + kFrameRest);
        int pass = 0;
        for (const Case& c : cases) {
            if (c.types != types)
                continue;
            SCOPED_TRACE(std::string(c.header) + ", " + c.detail);
            const std::string header = std::string(c.header).substr(0, std::string(c.header).find(' '));
            const std::string detail = std::string(c.detail).substr(0, std::string(c.detail).find(' '));
            const std::string no = "0001" + std::to_string(pass++);
            auto h = store.erpRows("SELECT DIS_PRICE, IC_AMT FROM " + header + " WHERE SAL_NO = '" + no + "'");
            ASSERT_EQ(h.size(), 1u);
            EXPECT_EQ(h[0]["DIS_PRICE"] + " " + h[0]["IC_AMT"], c.disPriceAndIcAmt);
            std::string quantities;
            for (auto& row :
                 store.erpRows("SELECT SAL_QTY FROM " + detail + " WHERE SAL_NO = '" + no + "' ORDER BY ORD_NO"))
                quantities += (quantities.empty() ? "" : " ") + row["SAL_QTY"];
            EXPECT_EQ(quantities, c.quantities);
        }
    }
}
