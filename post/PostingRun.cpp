/*
 * Drives a posting run in a fixed order: connect, read the machine table, work through the sales
 * passes, link member cards, then run the later stages it was given. The statement objects are
 * shared between stages, so the stages have to run one after another. The lease is confirmed
 * before each stage, and a lost one ends the run by exception. Held locks are absorbed stage by
 * stage through untilLocked.
 */
#include "post/PostingRun.h"

#include "db/Databases.h"
#include "db/Error.h"
#include "post/FieldReading.h"
#include "post/LockedStage.h"
#include "post/SalesPass.h"

#include <chrono>
#include <exception>

namespace qv::post {

namespace {
constexpr std::chrono::milliseconds kPauseAfterPass{500};
} // namespace

// Several members name the same object. machines and headers.machine are both CDS_STOCK, so header
// posting sees the rows that run() opens. CDS_T1 serves posted headers, written lines, side
// records and costs, so a stage cannot count on rows an earlier one left there.
RunStatements::RunStatements(db::Databases& dbs)
    : back(dbs.SQLCon_POS),
      erp(dbs.SQLConnection1),
      machines(dbs.CDS_STOCK),
      headers{.back = dbs.SQLCon_POS,
              .erp = dbs.SQLConnection1,
              .marks = dbs.SQLQuery2,
              .headers = dbs.CDS_S1,
              .salesOrders = dbs.SQL_TQuery,
              .machine = dbs.CDS_STOCK,
              .posted = dbs.CDS_T1,
              .details = {.erp = dbs.SQLConnection1,
                          .lines = dbs.CDS_S2,
                          .product = dbs.CDS_T2,
                          .pack = dbs.SQL_PRODSALE,
                          .written = dbs.CDS_T1}},
      memberPoints{.points = dbs.SQL_Query},
      cardLinkage{.erp = dbs.SQLConnection1, .cards = dbs.SQLQuery1},
      sideRecords{.back = dbs.SQLCon_POS, .marks = dbs.SQLQuery2, .backRows = dbs.CDS_S2, .erpRows = dbs.CDS_T1},
      costs{.back = dbs.SQLCon_POS,
            .erp = dbs.SQLConnection1,
            .backMarks = dbs.SQLQuery2,
            .backCosts = dbs.CDS_S1,
            .erpCosts = dbs.CDS_T1,
            .waiting = dbs.ClientDataSet1,
            .erpUpdates = dbs.SQLQuery1},
      dataCheck{.back = dbs.SQLCon_POS,
                .orphans = dbs.ClientDataSet1,
                .backMarks = dbs.SQLQuery2,
                .orphanCopy = dbs.aCDS1,
                .removals = dbs.SQLQuery1},
      cleanUp{.removals = dbs.SQLQuery1}
{
}

// Reports failure through postingConnected instead of throwing. The flag turns true only after
// both connections open; when the second fails, the first stays open.
void PostingRun::connect()
{
    try {
        s_.back.open();
        s_.erp.open();
        c_.state.postingConnected = true;
    } catch (const std::exception& e) {
        c_.state.postingConnected = false;
        c_.display.diagnose(shown(db::diagnosticText(e)));
    }
}

void PostingRun::salesPass(std::size_t index)
{
    const SalesPass& pass = kSalesPasses[index];
    c_.display.appendLog("Connected Successful..!");
    // A failed marking still lets the pass post, mark done and record what earlier runs
    // left at 'Wait'; only then does it end the run. A held lock ends the header side of the
    // pass before its done marking, so that its headers keep 'Wait' for the next run.
    std::exception_ptr markingFailure;
    c_.confirm();
    untilLocked(c_, pass.sourceHeader, [&] {
        try {
            // A lock conflict has to be caught first and passed on to untilLocked; the general
            // handler below would keep it as a marking failure and let posting go on.
            markHeaders(s_.headers, pass);
        } catch (const db::LockConflict&) {
            throw;
        } catch (const std::exception&) {
            markingFailure = std::current_exception();
        }
        postMarkedHeaders(c_, s_.headers, pass);
        // Confirmed again because posting lies between the first check and the done marking.
        c_.confirm();
        markHeadersDone(s_.headers, pass);
    });
    c_.confirm();
    // Stands outside the header work, so member points are recorded even when a lock ended that
    // work.
    untilLocked(c_, "MEMPOINT_USED", [&] { recordMemberPoints(s_.memberPoints); });
    if (markingFailure)
        std::rethrow_exception(markingFailure);
    c_.display.appendLog(base::clockTime(c_.clock.localTime()));
    c_.clock.sleepFor(kPauseAfterPass);
}

void PostingRun::run()
{
    connect();
    if (!c_.state.postingConnected) {
        c_.display.appendLog("連結失敗..!!");
        return;
    }
    c_.display.appendLog("連結就緒..");
    c_.display.appendLog(base::clockTime(c_.clock.localTime()));
    // Opened once, before the first pass, for all passes.
    openRows(s_.machines, "SELECT * FROM MCH_ITEM ");
    for (std::size_t i = 0; i < std::size(kSalesPasses); ++i)
        salesPass(i);
    c_.confirm();
    untilLocked(c_, "POS_MASTER", [&] { linkMemberCards(c_, s_.cardLinkage); });
    for (const Stage& stage : afterCardLinkage_) {
        c_.confirm();
        stage(c_, s_);
    }
    c_.display.appendLog("資料轉移完成..!");
}

void PostingRun::SpeedButton1Click()
{
    try {
        run();
    } catch (const std::exception& e) {
        c_.display.diagnose("posting run ended: " + shown(db::diagnosticText(e)));
        throw;
    }
}

} // namespace qv::post
