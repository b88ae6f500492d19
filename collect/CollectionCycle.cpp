#include "collect/CollectionCycle.h"

#include "collect/Probe.h"
#include "collect/Tables.h"
#include "collect/Transfer.h"
#include "db/CodePage.h"
#include "db/Error.h"
#include "db/Text.h"

#include <exception>
#include <functional>

namespace qv::collect {

void CollectionCycle::run()
{
    display_.appendLog("Timer2...");
    state_.collectionBusy = 1;
    display_.appendLog("前台到後台" + base::stamp(clock_.localTime()));
    try {
        dbs_.SQLCon_POS.open();
    } catch (const std::exception& e) {
        // Every stage then fails on the back database and leaves its rows to a later cycle.
        display_.appendLog("Timer2 Error..!");
        display_.diagnose(db::toDisplayText(db::diagnosticText(e)));
    }
    for (std::size_t i = 0; i < roster_.size(); ++i)
        visit(i);
    state_.collectionBusy = 0;
    dbs_.SQLCon_POS.close();
}

std::string CollectionCycle::loginRulesNote() const
{
    const db::LoginRules& rules = front_.login;
    if (rules.authPlugins.empty() && rules.wireCrypt.empty())
        return {};
    std::string note = "; host2pos.ini allows only";
    if (!rules.authPlugins.empty())
        note += " LOC_AUTH=" + rules.authPlugins;
    if (!rules.wireCrypt.empty())
        note += " LOC_WIRE_CRYPT=" + rules.wireCrypt;
    return note + ", and a terminal that offers only the legacy login, or cannot encrypt, is refused";
}

void CollectionCycle::visit(std::size_t index)
{
    const std::string& host = roster_[index].host;
    const std::string address(db::trimmed(host));
    const std::string shown = db::toDisplayText(host);
    Probe probe(echo_, display_, state_);
    bool online = false;
    try {
        probe.run(address, host);
        online = state_.online;
    } catch (const std::exception& e) {
        // The echo client itself failed (a host that does not resolve): not reachable.
        display_.diagnose(db::toDisplayText(db::diagnosticText(e)));
    }
    base::RunTally& tally = state_.tally;
    if (!online) {
        tally.visits.push_back({index, false, false, false});
        display_.setChecked(index, false);
        display_.appendLog(shown + " 連線失敗...!");
        ++tally.terminalsUnreachable;
        return;
    }
    display_.appendLog(shown + "on line");
    display_.setChecked(index, true);

    StageContext context{display_};
    try {
        dbs_.fillFront(address, front_);
        dbs_.SQLCon_Loc.open();
    } catch (const std::exception& e) {
        display_.appendLog(shown + " 連線失敗...!");
        display_.diagnose(db::toDisplayText(db::diagnosticText(e)) + loginRulesNote());
        ++tally.terminalsUnreachable;
        tally.visits.push_back({index, true, false, false});
        return;
    }
    display_.appendLog(shown + " 連線正常...!");
    ++tally.terminalsReached;

    // A front cut for not answering is not attached again in this visit: every further stage
    // would wait the connect time-out for it. After a lock a further stage would wait the
    // lock time-out as well, and the terminal has failed anyway.
    const auto frontGone = [this] { return dbs_.SQLCon_Loc.stoppedAnswering(); };
    const auto visitEnded = [&] { return frontGone() || context.locked; };
    for (const PassTables& p : kPasses) {
        headerStage(context, statements_.copy, p.pass, p.frontHeader, p.backHeader);
        if (!visitEnded())
            detailStage(context, statements_.copy, p.frontDetail, p.backDetail);
        if (!visitEnded())
            cardStage(context, statements_.copy);
        if (!context.failed) {
            // Each table's marking stands on its own: one that fails leaves its rows '*' (they
            // are copied again by the next cycle) and fails the terminal, the others still run.
            const std::function<void()> markings[] = {
                [&] { markCardsDone(context, statements_.doneMarking); },
                [&] { markDone(context, statements_.doneMarking, p.frontHeader); },
                [&] { markDone(context, statements_.doneMarking, p.frontDetail); },
            };
            for (const auto& marking : markings) {
                if (frontGone())
                    break;
                try {
                    marking();
                } catch (const std::exception& e) {
                    context.failed = true;
                    display_.diagnose(db::toDisplayText(db::diagnosticText(e)));
                }
            }
            if (!context.failed)
                continue;
        }
        display_.appendLog("Timer2...");
        display_.appendLog("前台:" + shown + " 轉檔失敗...!");
        if (frontGone()) {
            display_.diagnose("the front database of " + shown +
                              " stopped answering; its remaining stages wait for the next run");
            break;
        }
        if (context.locked) {
            display_.diagnose("a stage of " + shown + " met a lock; its remaining stages wait for the next run");
            break;
        }
    }
    tally.rowsCollected += context.copied;
    tally.rowsHeldBack += context.heldBack;
    if (context.failed)
        ++tally.terminalsFailed;
    tally.visits.push_back({index, true, true, context.failed});
}

} // namespace qv::collect
