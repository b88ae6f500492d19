#include "post/LaterStages.h"

#include "post/CostPosting.h"
#include "post/DataCheck.h"
#include "post/SideRecords.h"

namespace qv::post {

std::vector<PostingRun::Stage> laterStages()
{
    return {postCardPayments, postGifts, postDiscountRolls, postCosts, checkData, removeVoidedSales};
}

} // namespace qv::post
