#include "tools/Reconcile.h"

#include "app/ConnectionRegistry.h"
#include "app/Lease.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/Connection.h"
#include "db/Error.h"
#include "db/Params.h"
#include "db/Text.h"
#include "db/WriteGate.h"
#include "tools/Masking.h"

#include <cstdio>
#include <iostream>

namespace qv::survey {

namespace {

constexpr int kDone = 0;
constexpr int kNotWritten = 1;
constexpr int kRefused = 6; // the agent's own status for a store another process holds

std::string holderText(const app::LeaseHolder& holder)
{
    return printable(db::toDisplayText(holder.host)) + " (pid " + std::to_string(holder.pid) + ")";
}

} // namespace

int requeue(const std::filesystem::path& folder, const ReconcileReport& report, std::ostream& out)
{
    // A database or table that could not be read leaves the comparison without its part: a
    // sale there could read as lost while it stands in the ERP. Nothing is queued then.
    if (!report.errors.empty()) {
        out << "requeue: nothing queued: " << report.errors.size()
            << (report.errors.size() == 1 ? " database or table" : " databases or tables")
            << " could not be read (named above), so the comparison is not whole\n";
        return kNotWritten;
    }
    std::vector<const Finding*> mendable;
    for (const Finding& f : report.findings)
        if (f.requeueable() && !f.backTable.empty())
            mendable.push_back(&f);
    if (mendable.empty()) {
        out << "requeue: no sale to post again\n";
        return kDone;
    }

    app::RunLease lease([folder] { return app::loadConnection(folder, "Druvik"); }, app::LeaseIdentity::ofThisProcess(),
                        [](const std::string& text) { std::cerr << "quorvane-survey: " << printableDiagnostic(text) << "\n"; });
    lease.setSettings(app::readLeaseSettings(folder));
    app::RunLease::Claim claim{};
    try {
        claim = lease.claim([&out](const app::LeaseHolder& holder, std::chrono::seconds limit) {
            out << "requeue: another process holds the store's run lease: " << holderText(holder) << ", last heard "
                << printable(holder.heartbeat) << "; watching it for at most " << limit.count() << " s\n";
        });
    } catch (const std::exception& e) {
        out << "requeue: the store's run lease cannot be taken: " << printableDiagnostic(db::diagnosticText(e)) << "\n";
        return kNotWritten;
    }
    if (claim.outcome == app::RunLease::Claim::HeldByOther) {
        out << "requeue refused: another agent holds the store: " << holderText(claim.holder) << " since "
            << printable(claim.holder.started) << ", last heard " << printable(claim.holder.heartbeat) << "\n";
        return kRefused;
    }

    int status = kDone;
    try {
        db::Connection erp("SQLConnection1");
        erp.params() = app::loadConnection(folder, "Druvik");
        erp.setParam("ReadOnly", "True");
        const db::ResultData state = erp.select("SELECT STATE FROM TRAN_STATE");
        const std::string stateText =
            state.rows.empty() || state.rows[0].empty() ? "" : std::string(db::trimmed(state.rows[0][0].toText()));
        erp.close();
        if (stateText == "1" || stateText == "2") {
            out << "requeue refused: the run state is " << printable(db::toDisplayText(stateText))
                << (stateText == "1" ? " (a manual run holds the databases)" : " (a run has not finished)") << "\n";
            lease.release();
            return kRefused;
        }

        const app::Settings settings = app::readSettings(folder);
        db::Connection back("SQLCon_POS");
        back.params() = db::startupParams();
        db::fillProfile(back.params(), settings.source, app::readBackPassword(folder));
        back.setWriteGate([&lease] { return lease.writeWindow(); });
        back.open();
        for (const Finding* f : mendable) {
            // As the data check sends a header back: 'Wait', which the next run's marking takes.
            const long changed = back.executeWith("UPDATE " + f->backTable +
                                                      " SET TRAN_CODE = 'Wait' WHERE SAL_DATE = ? AND SAL_NO = ? "
                                                      "AND TRAN_CODE = 'True'",
                                                  {db::Value::text(f->backDate), db::Value::text(f->backNo)});
            out << (changed > 0 ? "queued " : "not queued (its mark changed meanwhile) ") << isoDay(f->day) << " "
                << printable(f->saleNo) << " (terminal " << printable(f->terminal) << ") " << f->backTable << "\n";
        }
    } catch (const db::WriteRefused& e) {
        // The lease ran out (its renewals unanswered) before every header was sent back: what
        // was queued stays queued, the rest is left as it was, but for the one header whose
        // commit was cut on its way, which may have been queued.
        out << (e.mayHaveCommitted() ? "requeue: the last header's commit was cut at the end of the store's run "
                                       "lease and may have been committed; the rest was not written ("
                                     : "requeue: stopped: the store's run lease ran out before the rest could be "
                                       "written (")
            << printable(db::toDisplayText(e.database())) << ")\n";
        status = kNotWritten;
    } catch (const std::exception& e) {
        out << "requeue: stopped: " << printableDiagnostic(db::diagnosticText(e)) << "\n";
        status = kNotWritten;
    }
    lease.release();
    lease.flushReports();
    return status;
}

} // namespace qv::survey
