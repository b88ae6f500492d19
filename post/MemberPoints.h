#pragma once

#include "db/Query.h"

#include <string>
#include <vector>

namespace qv::post {

// A set-based statement inside the ERP database; it takes no value from the run, and a failure
// reaches the caller and ends the run.

// The statement object member points are recorded with.
struct MemberPointStatements {
    db::Query& points;
};

// Records the member points spent in point-exchange sales: every POSCHANGE_MASTER header
// with a date and a number that has no MEMPOINT_USED row of the same date and number yet
// gets one (its points are its amount). Recording twice adds nothing.
void recordMemberPoints(const MemberPointStatements& s);

// The lines of that statement, as recordMemberPoints runs it.
std::vector<std::string> memberPointLines();

} // namespace qv::post
