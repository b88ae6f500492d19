/*
 * Runs the recording of point-exchange sales three times over one store and checks what it leaves
 * in MEMPOINT_USED, for both typings of the ERP tables. Headers are added to POSCHANGE_MASTER
 * between the runs, so the later calls meet new and recorded sales together.
 */
#include "post/StageSupport.h"

#include "post/MemberPoints.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::ErpTypes;
using qv::test::PostingStore;

TEST(MemberPoints, EachPointExchangeSaleIsRecordedOnceByItsDateAndNumber)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const auto header = [&](const char* date, const char* no) {
            store.erp.exec(std::string("INSERT INTO POSCHANGE_MASTER (SAL_DATE, SAL_NO, MEMBER_ID, CST_NO, SAL_AMT, "
                                       "SAL_TIME) VALUES (") +
                           date + ", " + no + ", 'M0001', 'C1', 120, '09:30:00')");
        };
        // Joined texts that collide (2024/3/1 + 10 and 2024/3/11 + 0), a header without a
        // number, and a recorded row without a date.
        header("'2024/3/1'", "'10'");
        // Both sales join to 2024/3/110, so a match on the joined text would take the second as
        // recorded and lose it.
        header("'2024/3/11'", "'0'");
        header("'2024/3/12'", "NULL");
        // In SQL a NOT IN over a list holding a null is never true, so a row like this would hide
        // the new sales from such a check.
        store.erp.exec("INSERT INTO MEMPOINT_USED (SAL_DATE, SAL_NO) VALUES (NULL, '7')");
        post::recordMemberPoints(store.statements().memberPoints);
        header("'2024/3/13'", "'5'");
        post::recordMemberPoints(store.statements().memberPoints);
        // Nothing is new by now: a sale recorded again would push the count below past three.
        post::recordMemberPoints(store.statements().memberPoints);
        auto rows = store.erpRows("SELECT * FROM MEMPOINT_USED WHERE SAL_DATE IS NOT NULL ORDER BY SAL_DATE");
        ASSERT_EQ(rows.size(), 3u);
        const char* const expected[][2] = {{"2024/3/1", "10"}, {"2024/3/11", "0"}, {"2024/3/13", "5"}};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_PRED3(test::stored, types, rows[i]["SAL_DATE"], expected[i][0]);
            EXPECT_PRED3(test::stored, types, rows[i]["SAL_NO"], expected[i][1]);
            EXPECT_PRED3(test::stored, types, rows[i]["MEMBER_ID"], "M0001");
            EXPECT_PRED3(test::stored, types, rows[i]["CARD_ID"], "C1");
            EXPECT_PRED3(test::stored, types, rows[i]["U_POINT"], "120");
            EXPECT_PRED3(test::stored, types, rows[i]["SAL_AMT"], "120");
        }
        EXPECT_EQ(rows[0]["CR_DATETIME"], "2024/3/109:30:00");
    }
}
