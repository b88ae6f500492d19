#include "app/Agent.h"

#include "app/ConnectionRegistry.h"
#include "app/ExitStatus.h"
#include "app/IniFile.h"
#include "app/Roster.h"
#include "app/RunState.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/Error.h"
#include "db/StatementText.h"
#include "db/Text.h"
#include "db/WriteGate.h"

#include <exception>

namespace qv::app {

Agent::Agent(std::filesystem::path folder, std::vector<std::string> arguments, const base::Clock& clock, base::Display& display,
             std::chrono::milliseconds interval)
    : folder_(std::move(folder)), arguments_(std::move(arguments)), clock_(&clock), display_(&display),
      databases_([f = folder_] { return loadConnection(f, "Druvik"); }),
      lease_([f = folder_] { return loadConnection(f, "Druvik"); }, LeaseIdentity::ofThisProcess(),
             [d = display_](const std::string& text) { d->diagnose(text); }),
      timers_(clock, interval)
{
    // The run writes only while this process holds the store by its lease's own deadline.
    // The schema bootstrap (each connection's after-open hook) and the lease's own statements
    // are not gated.
    const db::WriteGate gate = [this] { return lease_.writeWindow(); };
    for (db::Connection* c : {&databases_.SQLConnection1, &databases_.SQLCon_POS, &databases_.SQLCon_Loc})
        c->setWriteGate(gate);
}

bool Agent::FormCreate()
{
    state_.collectionBusy = 0;
    state_.postingBusy = 0;

    try {
        settings_ = readSettings(folder_);
        lease_.setSettings(readLeaseSettings(folder_, [this](const std::string& text) { display_->warn(text); }));
    } catch (const UnreadableFile& e) {
        // A file that is there and cannot be read is not a missing one: its defaults would not
        // be what the store set (for host2pos.ini the laxest login rules).
        display_->diagnose(std::string("start-up ended: ") + e.what());
        return false;
    }
    front_ = app::frontProfile(settings_);
    state_.fallbackProduct = settings_.tempid;
    display_->setPaths(settings_.source, settings_.posLoc);

    const bool single = singleTerminalMode(arguments_);
    try {
        state_.roster = single ? std::vector<base::Terminal>{localTerminal(readMachineNumber(folder_))}
                               : readRoster(databases_.ClientDataSet1);
    } catch (const std::exception& e) {
        // Start-up ends the program silently: no log line, no message box. Whoever reads the
        // journal learns why on standard error.
        display_->diagnose(std::string(single ? "start-up ended: " : "start-up ended: the terminal roster cannot be read: ") +
                           db::diagnosticText(e));
        return false;
    }
    std::vector<std::string> rows;
    for (const auto& t : state_.roster)
        rows.push_back(t.display);
    display_->setRoster(std::move(rows));
    timers_.enable(Timers::Timer1);
    timers_.disable(Timers::Timer2);
    timers_.disable(Timers::Timer3);
    timers_.disable(Timers::Timer4);
    return true;
}

int Agent::readRunState(std::string* text)
{
    return RunState(databases_.SQL_Query).read(text);
}

void Agent::closeWindow(int status)
{
    if (FormClose())
        exitStatus_ = status;
}

namespace {

// "host (pid N)" of a lease's holder, for the log.
std::string holderText(const LeaseHolder& holder)
{
    return db::toDisplayText(holder.host) + " (pid " + std::to_string(holder.pid) + ")";
}

} // namespace

bool Agent::claimLease()
{
    const RunLease::Claim claim = [this] {
        try {
            // Another process's lease is watched until it is renewed, or for the holder's limit.
            return lease_.claim([this](const LeaseHolder& holder, std::chrono::seconds limit) {
                display_->appendLog("另一轉檔程式持有租約:" + holderText(holder) + " 最後回應" + holder.heartbeat +
                                    ",觀察" + std::to_string(limit.count()) + "秒..");
            });
        } catch (const std::exception& e) {
            display_->diagnose(db::toDisplayText(db::diagnosticText(e)));
            throw;
        }
    }();
    switch (claim.outcome) {
    case RunLease::Claim::HeldByOther:
        display_->appendLog("另一轉檔程式執行中:" + holderText(claim.holder) + " 自" + claim.holder.started +
                            "起,本次不執行..!");
        return false;
    case RunLease::Claim::TakenOver:
        display_->appendLog("接手中斷的轉檔:" + holderText(claim.holder) + " 自" + claim.holder.started +
                            "起,最後回應" + claim.holder.heartbeat + "..!");
        break;
    case RunLease::Claim::Fresh:
    case RunLease::Claim::Own:
        break;
    }
    leaseGone_ = false;
    leaseLossLogged_ = false;
    return true;
}

void Agent::leaveToTakeOver(const db::WriteRefused* refused)
{
    if (refused && refused->mayHaveCommitted())
        display_->diagnose(refused->database() +
                           ": a commit was cut at the end of the run lease and may have been committed: " +
                           db::toDisplayText(db::withoutLiterals(refused->sql())));
    leaseGone_ = true;
    if (!leaseLossLogged_)
        display_->appendLog("轉檔已由另一轉檔程式接手,本次不再轉檔..!");
    leaseLossLogged_ = true;
}

bool Agent::leaseLost()
{
    // Asked of the server at every step: a clock that stood still with its whole machine
    // cannot tell. A deadline that passed while nothing was written is not lost yet: a renewal
    // that the server takes shows that nobody took the store meanwhile.
    if (!leaseGone_ && (lease_.lost() || (lease_.held() && !lease_.confirm())))
        leaveToTakeOver();
    return leaseGone_;
}

bool Agent::pastLeaseDeadline() const noexcept { return lease_.held() && !lease_.holds(); }

void Agent::confirmLease()
{
    if (!lease_.confirm())
        throw db::WriteRefused(databases_.SQLConnection1.database(), "");
}

void Agent::Timer1Timer()
{
    timers_.disable(Timers::Timer1);
    heldByManualRun_ = false;
    heldByOtherAgent_ = false;
    unguardedFailure_ = false;
    display_->appendLog("Timer1...");
    std::string password;
    try {
        // Read before anything opens: a login.ini that cannot be read fails the handshake
        // with nothing touched.
        password = readBackPassword(folder_);
    } catch (const UnreadableFile& e) {
        display_->appendLog("Timer1 Error..!");
        display_->diagnose(std::string("the run-state handshake failed: ") + e.what());
        closeWindow(exit_status::kHandshakeFailed);
        return;
    }
    databases_.SQLConnection1.open(); // a failure here is not guarded
    try {
        databases_.fillBack(settings_.source, password);
        databases_.SQLCon_POS.open();
        if (state_.busy() == 0) {
            display_->appendLog("-----------------------" + std::to_string(state_.busy()));
            const auto handshake = RunState(databases_.SQL_Query)
                                       .handshake([this] { return claimLease(); },
                                                  [this](const std::string& found) {
                                                      display_->appendLog("---------state: " +
                                                                          db::toDisplayText(found));
                                                  });
            switch (handshake) {
            case RunState::Handshake::HeldByManualRun:
                display_->appendLog("手動開啟中..!!");
                heldByManualRun_ = true;
                break;
            case RunState::Handshake::HeldByOtherAgent:
                // The state stays as it was found.
                heldByOtherAgent_ = true;
                break;
            case RunState::Handshake::Go:
                timers_.enable(Timers::Timer2);
                break;
            case RunState::Handshake::Close:
                closeWindow();
                break;
            case RunState::Handshake::NoRow:
                // Every run would end here having moved nothing: the row is the store's to
                // insert, and the run ends with a status of its own.
                display_->diagnose("the run state has no row: TRAN_STATE of " +
                                   db::toDisplayText(databases_.SQLConnection1.database()) +
                                   " holds none, so no run can take the store; insert one with STATE '0' "
                                   "(the agent never inserts it)");
                closeWindow(exit_status::kNoRunStateRow);
                break;
            }
        }
        databases_.SQLConnection1.close();
    } catch (const db::WriteRefused& refused) {
        // Claimed, and gone before the state could be taken: the store is another's.
        leaveToTakeOver(&refused);
        databases_.SQLConnection1.close();
        closeWindow(exit_status::kHeldByOtherAgent);
    } catch (const std::exception&) {
        display_->appendLog("Timer1 Error..!");
        databases_.SQLConnection1.close();
        closeWindow(exit_status::kHandshakeFailed);
    }
}

void Agent::Timer2Timer()
{
    timers_.disable(Timers::Timer2);
    try {
        if (!leaseLost() && parts_.collect)
            parts_.collect();
    } catch (const db::WriteRefused& refused) {
        // The store may be another agent's by now: the collection stops at its first write
        // refused, and whatever it left is the next run's.
        state_.collectionBusy = 0;
        databases_.SQLCon_Loc.close();
        databases_.SQLCon_POS.close();
        leaveToTakeOver(&refused);
    } catch (const std::exception& e) {
        // Whatever escapes the cycle: the run state must still be released by Timer3, and
        // a busy flag left set would keep the window from ever closing.
        state_.collectionBusy = 0;
        state_.tally.collectionEnded = true;
        databases_.SQLCon_POS.close();
        display_->appendLog("Timer2 Error..!");
        display_->diagnose(db::toDisplayText(db::diagnosticText(e)));
    }
    timers_.enable(Timers::Timer3);
}

void Agent::resetRunStateAndLease()
{
    // A run whose lease was taken over leaves the run state to the agent that took it; the
    // release changes nothing then but a lease still in this process's name.
    if (!leaseGone_ && !lease_.lost())
        lease_.resetRunState();
    lease_.release();
}

void Agent::releaseRunState()
{
    state_.postingBusy = 0;
    resetRunStateAndLease();
    databases_.SQLConnection1.close();
    databases_.SQLCon_POS.close();
    timers_.enable(Timers::Timer4);
}

void Agent::Timer3Timer()
{
    timers_.disable(Timers::Timer3);
    display_->appendLog("Timer3...");
    // A run that left the store to another agent opens nothing more (the ERP database may be
    // out of its reach): the other agent's run posts.
    bool leftStore = leaseGone_;
    if (!leftStore) {
        try {
            databases_.SQLConnection1.open(); // a failure here is not guarded
            databases_.SQLCon_POS.open();
        } catch (const std::exception&) {
            // Cut off from the ERP server for longer than the lease: the store may be another's
            // by now, and this run has nothing left to do there.
            if (!pastLeaseDeadline())
                throw;
            leaveToTakeOver();
            leftStore = true;
        }
    }
    state_.postingBusy = 1;
    display_->appendLog("後台到ERP" + base::stamp(clock_->localTime()));
    bool failed = false;
    try {
        if (!leftStore && readRunState() == 2 && !leaseLost() && parts_.post) {
            // The run's connect sets the flag; left false, the run ended at "連結失敗..!!".
            state_.postingConnected = true;
            parts_.post();
            if (!state_.postingConnected)
                state_.tally.postingEnded = true;
        }
    } catch (const db::WriteRefused& refused) {
        leaveToTakeOver(&refused);
    } catch (const std::exception&) {
        // A posting that failed after the lease's deadline (a read left without an answer
        // while the ERP server was out of reach) leaves the store as a refused write does:
        // the run state is the next holder's, not this run's to reset.
        if (pastLeaseDeadline())
            leaveToTakeOver();
        else
            failed = true;
    }
    try {
        releaseRunState();
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        state_.tally.postingEnded = true;
        display_->appendLog("後台到ERP轉檔失敗..!!" + base::stamp(clock_->localTime()));
        releaseRunState(); // a second failure is not guarded
    }
    if (display_->logCount() > 1000)
        display_->clearLog();
}

void Agent::Timer4Timer()
{
    display_->appendLog("Timer4...");
    throughCycle_ = true;
    timers_.disable(Timers::Timer4);
    state_.collectionBusy = 0;
    closeWindow(runStatus());
}

int Agent::runStatus() const noexcept
{
    if (leaseGone_ || lease_.lost())
        return exit_status::kHeldByOtherAgent;
    if (unguardedFailure_)
        return exit_status::kUnguardedFailure;
    if (state_.tally.endedAtFailure())
        return exit_status::kStepFailed;
    if (!throughCycle_)
        return exit_status::kStopped;
    if (state_.tally.stagesHeld > 0)
        return exit_status::kStagesHeld;
    return exit_status::kClosed;
}

bool Agent::closeRequested()
{
    if (!FormClose())
        return false;
    exitStatus_ = runStatus();
    return true;
}

bool Agent::FormClose()
{
    lease_.flushReports();
    if (state_.busy() > 0)
        return false;
    resetRunStateAndLease();
    closed_ = true;
    return true;
}

void Agent::SpeedButton1Click()
{
    if (!parts_.post)
        return;
    // Within a timed run the run's lease covers the posting; otherwise the button claims the
    // store as a timed run does, and gives it back afterwards.
    const bool withinRun = lease_.held();
    if (withinRun) {
        if (leaseLost())
            return;
    } else {
        try {
            if (!claimLease())
                return;
        } catch (const std::exception&) {
            return; // diagnosed; nothing was written
        }
    }
    struct Release {
        Agent& agent;
        bool own;
        ~Release()
        {
            if (own)
                agent.lease_.release();
        }
    } release{*this, !withinRun};
    try {
        parts_.post();
    } catch (const db::WriteRefused& refused) {
        leaveToTakeOver(&refused);
    }
}

void Agent::fire(Timers::Id id)
{
    // What the heartbeat met since the last step reaches standard error from this thread.
    lease_.flushReports();
    switch (id) {
    case Timers::Timer1: Timer1Timer(); break;
    case Timers::Timer2: Timer2Timer(); break;
    case Timers::Timer3: Timer3Timer(); break;
    case Timers::Timer4: Timer4Timer(); break;
    }
}

} // namespace qv::app
