#include "post/PostingRun.h"

#include "db/Error.h"
#include "post/FieldReading.h"
#include "post/HeaderPosting.h"
#include "post/MemberPoints.h"
#include "post/SalesPass.h"

#include <chrono>
#include <exception>

namespace qv::post {

namespace {
constexpr std::chrono::milliseconds kPauseAfterPass{500};
} // namespace

void PostingRun::connect()
{
    try {
        c_.dbs.SQLCon_POS.open();
        c_.dbs.SQLConnection1.open();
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
    // left at 'Wait'; only then does it end the run.
    std::exception_ptr markingFailure;
    try {
        markHeaders(c_, pass);
    } catch (const std::exception&) {
        markingFailure = std::current_exception();
    }
    postMarkedHeaders(c_, pass);
    markHeadersDone(c_, pass);
    recordMemberPoints(c_);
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
    openRows(c_.dbs.CDS_STOCK, "SELECT * FROM MCH_ITEM ");
    for (std::size_t i = 0; i < std::size(kSalesPasses); ++i)
        salesPass(i);
    linkMemberCards(c_);
    for (const Stage& stage : afterCardLinkage_)
        stage(c_);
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
