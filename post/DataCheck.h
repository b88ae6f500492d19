#pragma once

#include "post/PostingContext.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

namespace qv::post {

// The statement objects of the data check.
struct DataCheckStatements {
    db::Connection& back;   // named when no back header matches an orphan
    db::RowSet& orphans;    // today's ERP headers without lines
    db::Query& backMarks;   // the back headers' TRAN_CODE
    db::RowSet& orphanCopy; // the orphans copied, for the removals
    db::Query& removals;    // the removals of the orphans sent back
};

// The data check, near the last work of a posting run. It catches no failure: a statement or
// date conversion that fails throws and ends the run, and what was reset or removed before it
// stays so.

// In the hour that starts at 21:00 local time (any other hour does nothing), finds today's
// orphan headers: POS_MASTER rows dated today ("YYYY/MM/DD", compared as text) without a
// POS_SUB line of the same date and number. Appends "資料檢核有資料<n>筆異常..!" and one
// "異常資料:<ROC date>__<sal_no>重收設定中..!" per orphan when there are any, and sets the
// back POS_MAIN header of each orphan to 'Wait' (so that the next run posts it again with
// its lines). When that changes no back row (no back header, or one whose SAL_NO differs),
// "異常資料:<ROC date>__<sal_no>後台無此筆,保留..!" follows and the orphan is kept: nothing
// could post it again. Then removes the ERP lines and header of each orphan sent back, and
// appends "資料檢核完成..!". A header dated another day, or written with a one-digit month
// or day, is never found.
void checkData(const PostingContext& c, const DataCheckStatements& s);

} // namespace qv::post
