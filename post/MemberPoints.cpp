#include "post/MemberPoints.h"

#include "post/FieldReading.h"

namespace qv::post {

void recordMemberPoints(const PostingContext& c)
{
    // A sale is recorded by its date and number as a pair: a recorded row with a null date
    // or number keeps no other sale out, and two sales whose joined texts collide stay apart.
    executeLines(c.dbs.SQL_Query,
                 {"INSERT INTO MEMPOINT_USED(SAL_DATE,SAL_NO,MEMBER_ID,CARD_ID,U_POINT,SAL_AMT,CR_DATETIME) ",
                  " SELECT SAL_DATE,SAL_NO,MEMBER_ID,CST_NO AS CARD_ID,SAL_AMT AS U_POINT,SAL_AMT,SAL_DATE||SAL_TIME AS "
                  "CR_DATETIME FROM POSCHANGE_MASTER",
                  "WHERE SAL_DATE IS NOT NULL AND SAL_NO IS NOT NULL AND NOT EXISTS ",
                  "(SELECT 1 FROM MEMPOINT_USED U WHERE U.SAL_DATE IS NOT DISTINCT FROM POSCHANGE_MASTER.SAL_DATE "
                  "AND U.SAL_NO IS NOT DISTINCT FROM POSCHANGE_MASTER.SAL_NO)"});
}

void linkMemberCards(const PostingContext& c)
{
    executeLines(c.dbs.SQLQuery1,
                 {"UPDATE POS_MASTER SET CARD_ID = (SELECT CARD_ID FROM MEMBER WHERE MEMBER_ID = POS_MASTER.MEMBER_ID)",
                  "WHERE CARD_ID IS NULL OR CARD_ID = '' "});
}

} // namespace qv::post
