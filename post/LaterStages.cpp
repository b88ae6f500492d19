/*
 * Builds the later stages as lambdas that do no work until the run calls them with its context and
 * statements. Each wraps its posting call in untilLocked and, from RunStatements, uses just the
 * group its own stage needs.
 */
#include "post/LaterStages.h"

#include "post/CostPosting.h"
#include "post/DataCheck.h"
#include "post/LockedStage.h"
#include "post/SideRecords.h"
#include "post/VoidedCleanUp.h"

namespace qv::post {

std::vector<PostingRun::Stage> laterStages()
{
    using C = const PostingContext&;
    using S = const RunStatements&;
    // Each stage ends alone at a held lock; the run goes on with the next one.
    return {
        [](C c, S s) { untilLocked(c, "CREDIT_CARD", [&] { postCardPayments(c, s.sideRecords); }); },
        [](C c, S s) { untilLocked(c, "POS_GIVE", [&] { postGifts(c, s.sideRecords); }); },
        [](C c, S s) { untilLocked(c, "POS_DISROL", [&] { postDiscountRolls(c, s.sideRecords); }); },
        [](C c, S s) {
            // The costs stage alone uses the result: false means it did not run through, so the
            // progress display is set here.
            if (!untilLocked(c, "POS_COST", [&] { postCosts(c, s.costs); }))
                c.display.setProgress(1, 0);
        },
        [](C c, S s) { untilLocked(c, "POS_MASTER", [&] { checkData(c, s.dataCheck); }); },
        [](C c, S s) { untilLocked(c, "POS_SUB", [&] { removeVoidedSales(s.cleanUp); }); },
    };
}

} // namespace qv::post
