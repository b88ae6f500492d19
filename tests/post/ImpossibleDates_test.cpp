// Sales and side rows that the ERP database cannot place: a date that names no day of the
// calendar, a sales-order check the ERP cannot make. Each fails alone and is held back for
// the next run; the sale after it, the side stages and the costs are posted.

#include "post/StageSupport.h"

#include "post/LaterStages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;
using qv::test::diagnosed;
using qv::test::Diagnosed;
using qv::test::ErpTypes;
using qv::test::kSideStages;
using qv::test::PostingStore;

TEST(ImpossibleDates, ARowTheErpCannotPlaceFailsAloneAndTheRunGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(PostingStore&)> arrange; // puts in the row that fails, of sale 00012
        const char* line;                           // its line in the activity log
        const char* mark;                           // the back mark it keeps: a select of one value
    };
    // POSTOSALE typed another way, with a sales order of another sale.
    const auto recreate = [](PostingStore& store, const std::string& columns, const std::string& order) {
        store.erp.exec("DROP TABLE POSTOSALE");
        store.erp.exec("CREATE TABLE POSTOSALE (" + columns + ")");
        store.erp.exec("INSERT INTO POSTOSALE VALUES (" + order + ")");
    };
    const auto header = [](PostingStore& store, const char* saleNo, const char* date) {
        store.addHeader("POS_MAIN", saleNo, {{"SAL_DATE", date}});
        store.addLine("POS_MAST", saleNo, {{"SAL_DATE", date}});
    };
    const Case cases[] = {
        {"a header dated 113/13/45 on an ERP whose sales-order dates are DATE",
         [&](PostingStore& s) {
             recreate(s, "SAL_DATE DATE, SAL_NO VARCHAR(12)", "'2024/03/01', '00099'");
             header(s, "00012", "'113/13/45'");
         },
         "113/13/4500012!", "SELECT COALESCE(TRAN_CODE, '-') FROM POS_MAIN WHERE SAL_NO = '00012'"},
        {"a header dated 112/02/29",
         [&](PostingStore& s) { header(s, "00012", "'112/02/29'"); }, "112/02/2900012!",
         "SELECT COALESCE(TRAN_CODE, '-') FROM POS_MAIN WHERE SAL_NO = '00012'"},
        {"a header whose sales-order check the ERP cannot make",
         [&](PostingStore& s) {
             recreate(s, "SAL_DATE CHAR(10), SAL_NO INTEGER", "'2024/03/15', 99");
             header(s, "A0012", "'113/03/15'");
         },
         "2024/03/15A0012!", "SELECT COALESCE(TRAN_CODE, '-') FROM POS_MAIN WHERE SAL_NO = 'A0012'"},
        {"a gift dated 113/13/45",
         [](PostingStore& s) { test::addSideRow(s, kSideStages[1], "00012", 1, {{"SAL_DATE", "'113/13/45'"}}); },
         "POS_GIVE:113/13/45:00012 轉ERP失敗..!",
         "SELECT COALESCE(TRN_CODE, '-') FROM POS_GIVE WHERE SAL_NO = '00012'"},
        {"a discount roll dated 113/04/31",
         [](PostingStore& s) { test::addSideRow(s, kSideStages[2], "00012", 1, {{"SAL_DATE", "'113/04/31'"}}); },
         "POS_DISROL:113/04/31:00012 轉ERP失敗..!",
         "SELECT COALESCE(TRN_CODE, '-') FROM POS_DISROL WHERE SAL_NO = '00012'"},
        {"a cost dated 112/02/29",
         [](PostingStore& s) { test::addCost(s, "00012", 1, "7", {{"SAL_DATE", "'112/02/29'"}}); },
         "POS_COST:112/02/29:00012 轉ERP失敗..!",
         "SELECT COALESCE(TRN_CODE, '-') FROM POS_COST WHERE SAL_NO = '00012'"},
    };
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(test::name(types)) + ": " + c.what);
            PostingStore store(types);
            c.arrange(store);
            // The sale after it, with a gift and a cost.
            store.addHeader("POS_MAIN", "00013");
            store.addLine("POS_MAST", "00013");
            test::addSideRow(store, kSideStages[1], "00013", 1);
            test::addCost(store, "00013", 1, "7");
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE(run);
                store.restart();
                const Diagnosed d = diagnosed(store, test::runOn(store, post::laterStages()));
                EXPECT_EQ(d.failure, "");
                EXPECT_NE(d.log.find(std::string("\n") + c.line + "\n"), std::string::npos) << d.log;
                EXPECT_NE(d.log.find("\n資料轉移完成..!\n"), std::string::npos) << d.log;
                EXPECT_EQ(store.backScalar(c.mark), "-");
                EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER WHERE SAL_NO <> '00013'"), "0");
                EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER WHERE SAL_NO = '00013'"), "1");
                EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_GIVE WHERE SAL_NO = '00013'"), "1");
                EXPECT_EQ(store.erpScalar("SELECT CAST(CAST(AVG_COST AS DOUBLE PRECISION) AS INTEGER) FROM POS_SUB "
                                          "WHERE SAL_NO = '00013'"),
                          "7");
                EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_GIVE WHERE SAL_NO <> '00013'") + " " +
                              store.erpScalar("SELECT COUNT(*) FROM POS_DISROL") + " " +
                              store.erpScalar("SELECT COUNT(*) FROM POS_COST WHERE SAL_NO <> '00013'"),
                          "0 0 0");
            }
        }
    }
}
