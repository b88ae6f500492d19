#include "post/MemberPoints.h"

#include "post/FieldReading.h"

namespace qv::post {

std::vector<std::string> memberPointLines()
{
    // A sale is recorded by its date and number as a pair: a recorded row with a null date
    // or number keeps no other sale out, and two sales whose joined texts collide stay apart.
    return {"INSERT INTO MEMPOINT_USED(SAL_DATE,SAL_NO,MEMBER_ID,CARD_ID,U_POINT,SAL_AMT,CR_DATETIME) ",
            " SELECT SAL_DATE,SAL_NO,MEMBER_ID,CST_NO AS CARD_ID,SAL_AMT AS U_POINT,SAL_AMT,SAL_DATE||SAL_TIME AS "
            "CR_DATETIME FROM POSCHANGE_MASTER",
            "WHERE SAL_DATE IS NOT NULL AND SAL_NO IS NOT NULL AND NOT EXISTS ",
            "(SELECT 1 FROM MEMPOINT_USED U WHERE U.SAL_DATE IS NOT DISTINCT FROM POSCHANGE_MASTER.SAL_DATE "
            "AND U.SAL_NO IS NOT DISTINCT FROM POSCHANGE_MASTER.SAL_NO)"};
}

void recordMemberPoints(const MemberPointStatements& s)
{
    executeLines(s.points, memberPointLines());
}

} // namespace qv::post
