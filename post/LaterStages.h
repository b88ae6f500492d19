#pragma once

#include "post/PostingRun.h"

#include <vector>

namespace qv::post {

// The stages a posting run takes after card linkage, in their order: card payments, gifts,
// discount rolls, costs, the data check and the voided-sales clean-up.
std::vector<PostingRun::Stage> laterStages();

} // namespace qv::post
