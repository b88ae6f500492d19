#include "post/PostingStore.h"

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
        header("'2024/3/11'", "'0'");
        header("'2024/3/12'", "NULL");
        store.erp.exec("INSERT INTO MEMPOINT_USED (SAL_DATE, SAL_NO) VALUES (NULL, '7')");
        post::recordMemberPoints(store.context());
        header("'2024/3/13'", "'5'");
        post::recordMemberPoints(store.context());
        post::recordMemberPoints(store.context());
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

TEST(MemberPoints, CardLinkageFillsOnlyHeadersWithoutACardNumber)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const auto header = [&](const char* table, const char* no, const char* member, const char* card) {
            store.erp.exec(std::string("INSERT INTO ") + table + " (SAL_DATE, SAL_NO, MEMBER_ID, CARD_ID) VALUES "
                           "('2024/03/15', '" + no + "', " + member + ", " + card + ")");
        };
        header("POS_MASTER", "1", "'M0001'", "''");
        header("POS_MASTER", "2", "'M0001'", "'B2'");
        header("POS_MASTER", "3", "'M0001'", "NULL");
        header("POS_MASTER", "4", "'NOBODY'", "NULL");
        header("POS_MASTER", "5", "'M0012'", "''"); // a member without a card
        header("POS_MASTERD", "6", "'M0001'", "NULL");
        post::linkMemberCards(store.context());
        EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO) || ':' || COALESCE(TRIM(CARD_ID), '<null>')) FROM "
                                  "(SELECT * FROM POS_MASTER ORDER BY SAL_NO)"),
                  "1:C886000001,2:B2,3:C886000001,4:<null>,5:<null>");
        EXPECT_EQ(store.erpScalar("SELECT COALESCE(CARD_ID, '<null>') FROM POS_MASTERD"), "<null>");
    }
}
