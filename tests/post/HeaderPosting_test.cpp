#include "post/PostingStore.h"

#include "db/CodePage.h"
#include "db/Error.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::big5;
using qv::test::ErpTypes;
using qv::test::kFrameRest;
using qv::test::kFrameStart;
using qv::test::PostingStore;

namespace {

std::string marks(PostingStore& store, const std::string& table = "POS_MAIN")
{
    return store.backScalar("SELECT LIST(SAL_NO || ':' || TRIM(COALESCE(TRAN_CODE, '<null>')), ' ') FROM (SELECT SAL_NO, "
                            "TRAN_CODE FROM " + table + " ORDER BY SAL_NO)");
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
        store.addHeader("POS_MAIN", "00012 ",
                        {{"MCH_NO", "' 01 '"},
                         {"CO_NO", "'QV01 '"},
                         {"CO_CODE", "' 0001'"},
                         {"SAL_TIME", "'09:31:02 '"},
                         {"CST_NO", "' M0001 '"},
                         {"HU_PER", "'2'"},
                         {"CLASS_NO", "'1 '"},
                         {"MAN_CODE", "'A101'"},
                         {"SAL_AMT", "12.5"},
                         {"DISCOUNT", "-1.25"},
                         {"DIS_TTT", "0.1"},
                         {"REL_SAL", "11.25"},
                         {"CASH", "20"},
                         {"VISA", "0"},
                         {"DISROL", "3"},
                         {"GIVE", "NULL"},
                         {"PDCSHET", "1E3"},
                         {"REL_RCV", "20"},
                         {"CHANGE", "8.75"},
                         {"VISA_NO", "'4563000011112222333X'"},
                         {"USE_TYPE", "' 1'"},
                         {"TAB_NO", "'T''5'"},
                         {"I_POINT", "NULL"},
                         {"U_POINT", "3"},
                         {"CARD_ID", "' C1 '"},
                         {"ICASH_GIVE", "NULL"},
                         {"VISA_MODE", "'1 '"},
                         {"DIS_PRICE", "12.5"},
                         {"DIS_NO", "'D''1 '"},
                         {"DIS_PER", "0.25"},
                         {"MAN_SALE", "'A'"},
                         {"CR_FLAG", "'Y'"},
                         {"IC_CARD", "'IC9'"},
                         {"IC_AMT", "7"},
                         {"N_RECAMT", "NULL"},
                         {"POINT_RATE", "1.5"},
                         {"POINT_CASH", "0.25"},
                         {"CONSUMER", "3"}});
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
    EXPECT_EQ(store.log(), std::string(kFrameStart) + "2024/03/15:00003 已銷售轉出到銷貨單..\n"
                               "2024/03/15:00007已銷售轉出到銷貨單..\n" + kFrameRest);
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

// A header that fails is reported, keeps nothing of the pass's done mark and is posted again
// by the next run, until it succeeds; the other headers of the pass are not held up.
TEST(HeaderPosting, AFailedHeaderIsReportedAndPostedAgainByTheNextRun)
{
    struct Case {
        const char* what;
        test::Literals header;            // the failing header 00012
        std::function<void(PostingStore&)> before; // makes the failure
        std::function<void(PostingStore&)> mend;   // puts its cause right
        const char* lines;                // its log lines in the first run
        const char* headersAfter;         // POS_MASTER's sale numbers after the first run
        const char* linesAfter;           // POS_SUB's sale numbers after the first run
        bool causeStays = true;           // false: a new process no longer meets it
    };
    const auto nothing = [](PostingStore&) {};
    const Case cases[] = {
        {"machine missing", {{"MCH_NO", "' 09 '"}}, nothing,
         [](PostingStore& s) { s.erp.exec("INSERT INTO MCH_ITEM (MCH_NO, STOCK_ID) VALUES ('09', 'W09')"); },
         "09 機號設置有誤..!\n2024/03/1500012!\n", "00011,00013", "00011,00013"},
        {"a bare value that is no number", {{"SAL_AMT", "NULL"}}, nothing,
         [](PostingStore& s) { s.back.exec("UPDATE POS_MAIN SET SAL_AMT = 5"); }, "2024/03/1500012\n",
         "00011,00013", "00011,00012,00013"},
        {"a line the ERP database refuses", {},
         [](PostingStore& s) { s.erp.exec("ALTER TABLE POS_SUB ADD CONSTRAINT NO_TEA CHECK (PROD_ID <> '4710011')"); },
         [](PostingStore& s) { s.erp.exec("ALTER TABLE POS_SUB DROP CONSTRAINT NO_TEA"); },
         "2024/03/1500012__4710011_detail error!\n2024/03/1500012!\n", "00011,00012,00013", "00011,00013"},
        {"a date that does not convert", {{"SAL_DATE", "'113-03-15'"}}, nothing,
         [](PostingStore& s) { s.back.exec("UPDATE POS_MAIN SET SAL_DATE = '113/03/15'"); }, "113-03-1500012!\n",
         "00011,00013", "00011,00013"},
        {"a null date", {{"SAL_DATE", "NULL"}}, nothing,
         [](PostingStore& s) { s.back.exec("UPDATE POS_MAIN SET SAL_DATE = '113/03/15' WHERE SAL_DATE IS NULL"); },
         "00012!\n", "00011,00013", "00011,00013"},
        {"the re-post's delete fails", {},
         [](PostingStore& s) {
             s.erp.exec("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, SAL_AMT) VALUES ('2024/03/15', '00012', 1)");
             s.dbs->SQLConnection1.setStatementObserver([](const std::string& sql) {
                 if (sql.rfind("DELETE FROM POS_MASTER WHERE", 0) == 0)
                     throw db::LockConflict("erp", 335544345, -901, "lock conflict", sql);
             });
         },
         nothing, "2024/03/1500012\n2024/03/1500012!\n", "00011,00012,00013", "00011,00013", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostingStore store;
        for (const char* no : {"00011", "00012", "00013"}) {
            store.addHeader("POS_MAIN", no, std::string(no) == "00012" ? c.header : test::Literals{});
            store.addLine("POS_MAST", no, {{"PDC_NO", std::string(no) == "00012" ? "'4710011'" : "'4710012'"}});
        }
        c.before(store);
        store.run();
        EXPECT_EQ(store.log(), std::string(kFrameStart) + c.lines + kFrameRest);
        EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM (SELECT SAL_NO FROM POS_MASTER ORDER BY 1)"),
                  c.headersAfter);
        EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM (SELECT SAL_NO FROM POS_SUB ORDER BY 1)"), c.linesAfter);
        EXPECT_EQ(marks(store), "00011:True 00012:<null> 00013:True");

        // Until its cause is put right, every run reports it again and leaves it for the next.
        store.restart();
        if (c.causeStays) {
            const std::size_t from = store.display.logCount();
            store.run();
            EXPECT_EQ(store.log(from), std::string(kFrameStart) + c.lines + kFrameRest);
            EXPECT_EQ(marks(store), "00011:True 00012:<null> 00013:True");
            c.mend(store);
            store.restart(); // the next run is a new agent process
        }
        store.run();
        EXPECT_EQ(marks(store), "00011:True 00012:True 00013:True");
        EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM (SELECT SAL_NO FROM POS_MASTER ORDER BY 1)"),
                  "00011,00012,00013");
        EXPECT_EQ(store.erpScalar("SELECT LIST(SAL_NO) FROM (SELECT SAL_NO FROM POS_SUB ORDER BY 1)"),
                  "00011,00012,00013");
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
        EXPECT_PRED3(test::stored, types, store.erpScalar("SELECT SAL_NO FROM POSCHANGE_MASTER"),
                     "Z' OR '1");
    }
}
