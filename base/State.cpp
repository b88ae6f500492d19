/*
 * Turns the counters of a run into its one-line summary.
 */
#include "base/State.h"

namespace qv::base {

std::string RunTally::text() const
{
    using std::to_string;
    // Counts are printed even when zero, so the line keeps its shape; the two endings at a failure
    // appear only when their flags are set, collection first if both are.
    return "terminals " + to_string(terminalsReached) + " reached, " + to_string(terminalsUnreachable) +
           " unreachable, " + to_string(terminalsFailed) + " failed; " + to_string(rowsCollected) +
           " rows collected, " + to_string(rowsHeldBack) + " held back; sales " + to_string(salesPosted) + " posted, " + to_string(salesFailed) + " failed, " +
           to_string(salesSkipped) + " skipped; side rows " + to_string(sideRowsPosted) + " posted, " +
           to_string(sideRowsHeldBack) + " held back; stages held " + to_string(stagesHeld) + (collectionEnded ? "; collection ended at a failure" : "") +
           (postingEnded ? "; posting ended at a failure" : "");
}

} // namespace qv::base
