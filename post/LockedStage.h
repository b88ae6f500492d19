#pragma once

#include "post/PostingContext.h"

#include <functional>

namespace qv::post {

// Runs the work of one posting stage. When one of its statements meets a lock that the lock
// time-out did not resolve (db::LockConflict: another program holds rows of the stage's
// table), the stage ends there for this run instead of waiting the time-out again at every
// row: counts the stage in the run's tally (stagesHeld), appends "<table> 資料鎖定中,下次再轉..!",
// writes the detail (database, statement) to standard error as a warning and returns false. The work must leave the marks of the rows it did not
// finish as the next run takes them (it ends before its done marking). Any other failure
// passes through. Returns true when the work ran to its end.
bool untilLocked(const PostingContext& c, const char* table, const std::function<void()>& work);

} // namespace qv::post
