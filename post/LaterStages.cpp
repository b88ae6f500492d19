#include "post/LaterStages.h"

#include "post/CostPosting.h"
#include "post/DataCheck.h"
#include "post/SideRecords.h"

namespace qv::post {

std::vector<PostingRun::Stage> laterStages()
{
    using C = const PostingContext&;
    using S = const RunStatements&;
    return {
        [](C c, S s) { postCardPayments(c, s.sideRecords); },
        [](C c, S s) { postGifts(c, s.sideRecords); },
        [](C c, S s) { postDiscountRolls(c, s.sideRecords); },
        [](C c, S s) { postCosts(c, s.costs); },
        [](C c, S s) { checkData(c, s.dataCheck); },
        [](C, S s) { removeVoidedSales(s.cleanUp); },
    };
}

} // namespace qv::post
