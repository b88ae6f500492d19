#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "app/Lease.h"
#include "app/Settings.h"
#include "app/Timers.h"
#include "collect/CollectionCycle.h"
#include "db/Databases.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::app {

// The agent's handlers: start-up, the four timers with the run-state handshake, the close
// handler, the tray commands and the posting button. One handler runs at a time, on the
// agent thread (AgentLoop), and each runs to its end. A failure the handlers guard is
// logged; any other failure leaves the handler to its caller (the loop reports it).
class Agent {
public:
    struct Parts {
        // The collection cycle over the roster (Timer2's work between its first and last step).
        std::function<void()> collect;
        // One posting run (Timer3's guarded part, and the posting button).
        std::function<void()> post;
    };

    Agent(std::filesystem::path folder, std::vector<std::string> arguments, const base::Clock& clock, base::Display& display,
          std::chrono::milliseconds interval);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The work of Timer2 and Timer3; set before the first tick.
    void setParts(Parts parts) { parts_ = std::move(parts); }

    // Start-up. False when start-up failed: the program then ends at once, with one line on
    // standard error (a configuration file that is there and cannot be read, a roster that
    // cannot be read), and no window or log line.
    bool FormCreate();

    // The four timers are one run: each handler disables its own timer first and enables the
    // next one at its end, so exactly one step is due at a time, and a step that ends the run
    // closes the window instead.
    //
    // Timer1, the handshake. Reads login.ini first: one that is there and cannot be read ends
    // the run with status 2 ("Timer1 Error..!") before the handshake opens anything. Opens the
    // ERP connection (a failure there is not guarded and reaches the caller) and the back
    // connection, then, with no step busy, takes the run
    // state: at 0 or 2 it claims the run lease and sets 2 (Timer2 enabled); at 1 it leaves
    // the state alone (heldByManualRun); another live agent's lease leaves everything alone
    // (heldByOtherAgent), and the loop ends the run there; any other state closes the window.
    // The ERP connection is closed again. A failure ends the run with status 2 ("Timer1 Error..!"); a lease gone
    // before the state was taken ends it with status 6.
    void Timer1Timer();
    // Timer2, the collection. Unless the lease is gone, runs the collection cycle over the
    // roster. Every failure is guarded: a refused write leaves the store to the agent that
    // took it (the rest of the collection is the next run's); anything else is logged
    // ("Timer2 Error..!") and counted as a collection that ended at a failure. Always
    // enables Timer3, so the run state is given back whatever happened.
    void Timer2Timer();
    // Timer3, the posting. Opens the ERP and back connections (a failure there is not guarded,
    // unless the lease's deadline has passed meanwhile: the run then leaves the store), posts
    // when the run state is still 2 and the lease still held, then gives the run state and
    // the lease back (only while it holds them) and enables Timer4. A failed posting is logged
    // ("後台到ERP轉檔失敗..!!") and the state given back once more; a second failure of that
    // reaches the caller. A refused write, or a failure after the lease's deadline, leaves
    // the run state to the next holder.
    void Timer3Timer();
    // Timer4, the end of the run. Closes the window with the run's status (runStatus): 6
    // when the store was left to another agent, 7 when the collection or the posting ended
    // at a failure, 10 when a held lock ended a posting stage, 0 otherwise.
    void Timer4Timer();
    // The close handler, for every close of the window. False when refused (busy).
    // Otherwise sets the run state to 0 and gives up the run lease, unless the lease was
    // taken over by another agent (both are that agent's then). A failure of the run-state
    // reset reaches the caller; the window then stays open.
    bool FormClose();
    // A close the agent did not ask for: the operator's, or SIGTERM's. Through the close
    // handler (false when it refuses); an accepted close ends the program with runStatus():
    // a run that met a failure keeps its status, one stopped before its end has 9.
    bool closeRequested();
    // The status of the run as it stands: 6 the store was left to another agent; 3 a failure
    // no step guards ended the run (noteUnguardedFailure); 7 the collection or the posting
    // ended at a failure; 9 the run has not gone through its whole cycle (Timer4); 10 a held
    // lock ended a posting stage; else 0.
    int runStatus() const noexcept;
    // The loop met a failure that no step guards; the next handshake forgets it.
    void noteUnguardedFailure() noexcept { unguardedFailure_ = true; }
    void Stop1Click() { timers_.disable(Timers::Timer1); }
    void Go1Click() { timers_.enable(Timers::Timer1); }
    // The posting button: one posting run under the store's lease. Within a timed run the
    // run's lease covers it; otherwise it claims the lease first (another live agent's lease:
    // its line is logged and nothing is posted) and gives it back afterwards.
    void SpeedButton1Click();
    // For the posting run, before each sale and each batch of a later stage: confirms on the
    // server that this process still holds the store. Throws db::WriteRefused when it does not.
    void confirmLease();

    // Runs the handler of a timer that is due.
    void fire(Timers::Id id);

    bool closed() const noexcept { return closed_; }
    // True after a handshake found run state '1' (a manual run holds the databases) and
    // left it untouched; the next handshake clears it.
    bool heldByManualRun() const noexcept { return heldByManualRun_; }
    // True after a handshake found the run lease held by another live agent: it logged
    // which one and left the run state and the lease untouched, and no timer is enabled.
    // The run ends there; the next handshake clears it.
    bool heldByOtherAgent() const noexcept { return heldByOtherAgent_; }
    // 0 after a run through its whole cycle or refused by the run state, 2 after a failed
    // handshake ("Timer1 Error..!"), 7 after a run whose collection or posting ended at a
    // failure (the tally says which), 6 after a run that stopped because the store could be
    // another agent's by then (its lease taken over, or its own deadline passed, when it was
    // about to write), 8 after a handshake that found no row in TRAN_STATE, 10 after a run a
    // held lock kept from a posting stage; after closeRequested, runStatus() as it stood.
    int exitStatus() const noexcept { return exitStatus_; }
    // True once Timer4 has fired: the run went through its whole cycle.
    bool wentThroughCycle() const noexcept { return throughCycle_; }

    // The run lease beside the run state: claimed by the handshake at run state 0 or 2,
    // given up wherever the run state is set back to 0, and by the agent's end.
    const RunLease& lease() const noexcept { return lease_; }
    // Gives up the lease when this agent holds it. For an agent gone idle (no timer
    // enabled): no run is at work for it then. Never throws.
    void releaseLease() noexcept { lease_.release(); }

    Timers& timers() noexcept { return timers_; }
    base::AgentState& state() noexcept { return state_; }
    db::Databases& databases() noexcept { return databases_; }
    base::Display& display() noexcept { return *display_; }
    const base::Clock& clock() const noexcept { return *clock_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    // What start-up read from host2pos.ini and FormPosTran.ini.
    const Settings& settings() const noexcept { return settings_; }
    // The front profile of every terminal, from those settings (filled by start-up).
    const collect::FrontProfile& frontProfile() const noexcept { return front_; }

    // The run state as a whole number: text that is not one, and no row, read as 0.
    int readRunState(std::string* text = nullptr);

private:
    // Closes the window through the close handler; a close it accepts ends the program
    // with this status.
    void closeWindow(int status = 0);
    void releaseRunState();
    // Sets the run state to '0' (unless another live agent holds the lease) and gives up the
    // lease; a run that left the store to a takeover only gives up what is still in its name.
    // A failure of the statement throws.
    void resetRunStateAndLease();
    // Claims the run lease for the handshake; false when another live agent holds it (its
    // line logged). A lease that cannot be read or written throws (the handshake fails).
    bool claimLease();
    // True once this run no longer holds the store: its lease was taken over, or its own
    // deadline passed and a renewal could not show that nobody took it meanwhile. The run
    // then collects and posts nothing more and leaves the run state to the agent that took the
    // store. The first call that finds it logs one line.
    bool leaseLost();
    // A write was refused (or the lease found gone): logs the takeover line once and marks
    // the run as one that left the store. A refused write whose commit was cut on its way
    // is named on standard error: it may have been committed.
    void leaveToTakeOver(const db::WriteRefused* refused = nullptr);
    // This run holds the lease but its own deadline has passed (renewals went unanswered):
    // a failure met now may be the very cut that keeps it from the store.
    bool pastLeaseDeadline() const noexcept;

    std::filesystem::path folder_;
    std::vector<std::string> arguments_;
    Settings settings_;
    collect::FrontProfile front_;
    const base::Clock* clock_;
    base::Display* display_;
    db::Databases databases_;
    RunLease lease_;
    Timers timers_;
    base::AgentState state_;
    Parts parts_;
    bool closed_ = false;
    bool heldByManualRun_ = false;
    bool heldByOtherAgent_ = false;
    bool leaseGone_ = false;
    bool leaseLossLogged_ = false;
    int exitStatus_ = 0;
    bool throughCycle_ = false;
    bool unguardedFailure_ = false;
};

} // namespace qv::app
