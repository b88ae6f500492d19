#pragma once

#include "post/CardLinkage.h"
#include "post/CostPosting.h"
#include "post/DataCheck.h"
#include "post/HeaderPosting.h"
#include "post/MemberPoints.h"
#include "post/PostingContext.h"
#include "post/SideRecords.h"
#include "post/VoidedCleanUp.h"

#include "db/Connection.h"
#include "db/RowSet.h"

#include <functional>
#include <vector>

namespace qv::db {
class Databases;
}

namespace qv::post {

// The statement objects of a posting run, stage by stage: each stage is handed its own
// struct. All of them belong to the agent's db::Databases and outlive the run.
struct RunStatements {
    explicit RunStatements(db::Databases& dbs);

    db::Connection& back;
    db::Connection& erp;
    db::RowSet& machines; // the machine table, read at the start of the run
    HeaderStatements headers;
    MemberPointStatements memberPoints;
    CardLinkageStatements cardLinkage;
    SideRecordStatements sideRecords;
    CostStatements costs;
    DataCheckStatements dataCheck;
    CleanUpStatements cleanUp;
};

// One posting run from the back database into the ERP database: opens both connections,
// then the three sales passes (ordinary, voided, point exchange), each with marking, header
// and line posting, done marking and member points; then card linkage and the stages that
// follow it, in order. Reports through the activity log and the two progress bars, and
// leaves both connections open. It neither reads nor changes the run state or the busy
// flags: the timed entry does that around the call.
class PostingRun {
public:
    // A stage after card linkage (card payments, gifts, discount rolls, costs, the data
    // check, the voided-sales clean-up), run in the order given; it takes its own part of
    // the run's statement objects. A failure that leaves a stage ends the run (laterStages()
    // wraps each stage so that a held lock ends that stage alone).
    using Stage = std::function<void(const PostingContext&, const RunStatements&)>;

    // dbs and everything the context refers to must outlive the run.
    PostingRun(db::Databases& dbs, PostingContext context, std::vector<Stage> afterCardLinkage = {})
        : s_(dbs), c_(context), afterCardLinkage_(std::move(afterCardLinkage))
    {
    }

    // The whole run, for the timed entry and the posting button alike. Returns normally after
    // "資料轉移完成..!" or, when a connection does not open, after "連結失敗..!!". A lock
    // that the lock time-out does not resolve ends only the stage that met it (untilLocked:
    // the header side of a pass, before its done marking; member points; card linkage), and
    // the run goes on with the next stage. Any other failure ends the run at once and leaves
    // it as an exception, with nothing more logged; its detail goes to standard error.
    // Whatever the run wrote before stays; headers of the pass at work keep 'Wait' and the
    // next run posts them again.
    void SpeedButton1Click();

private:
    void connect();
    void run();
    void salesPass(std::size_t index);

    RunStatements s_;
    PostingContext c_;
    std::vector<Stage> afterCardLinkage_;
};

} // namespace qv::post
