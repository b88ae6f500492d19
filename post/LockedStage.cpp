/*
 * Runs one stage's work and turns a lock conflict, and no other exception, into an early end that
 * is counted, logged and warned about; the false return tells the caller, and nothing already done
 * is undone here.
 */
#include "post/LockedStage.h"

#include "post/FieldReading.h"

#include "db/Error.h"

#include <string>

namespace qv::post {

bool untilLocked(const PostingContext& c, const char* table, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const db::LockConflict& e) {
        ++c.state.tally.stagesHeld;
        c.display.appendLog(std::string(table) + " 資料鎖定中,下次再轉..!");
        c.display.warn(std::string(table) + ": a lock held by another transaction ended the stage for this run; "
                                                "its rows wait for the next run: " +
                           shown(db::diagnosticText(e)));
        return false;
    }
}

} // namespace qv::post
