#pragma once

#include "post/PostingRun.h"

#include <vector>

namespace qv::post {

// The stages a posting run takes after card linkage, in their order: card payments, gifts,
// discount rolls, costs, the data check and the voided-sales clean-up. A stage that meets a
// lock the lock time-out does not resolve ends there for this run (untilLocked, named by
// its table: CREDIT_CARD, POS_GIVE, POS_DISROL, POS_COST, POS_MASTER for the data check,
// POS_SUB for the clean-up), and the next stage follows; any other failure ends the run.
std::vector<PostingRun::Stage> laterStages();

} // namespace qv::post
