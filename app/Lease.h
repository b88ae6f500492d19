#pragma once

#include "db/Connection.h"
#include "db/WriteGate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv::app {

// quorvane.ini [agent]: LEASE_SECONDS, after how many seconds without a heartbeat a lease
// is stale. The heartbeat renews the lease four times in that span.
struct LeaseSettings {
    std::chrono::seconds staleAfter{120};
    std::chrono::milliseconds heartbeat() const { return std::chrono::milliseconds(staleAfter) / 4; }
    // How long a statement of the lease's own attachment may go without an answer (an eighth
    // of staleAfter, at least a second), and the margin the holder keeps before its lease can
    // go stale on the server: the time a statement it sent may still take to get there.
    std::chrono::milliseconds callBound() const
    {
        return std::max(std::chrono::milliseconds(1000), std::chrono::milliseconds(staleAfter) / 8);
    }
    std::chrono::milliseconds margin() const { return callBound(); }
};
inline constexpr int kLeaseSecondsMin = 10;
inline constexpr int kLeaseSecondsMax = 3600;
// Reads LEASE_SECONDS: a whole number from kLeaseSecondsMin to kLeaseSecondsMax. Any other
// value gives the default and one line to diagnose; no value gives the default silently.
LeaseSettings readLeaseSettings(const std::filesystem::path& folder,
                                const std::function<void(const std::string&)>& diagnose = {});

// A process as a lease names it.
struct LeaseIdentity {
    std::string host; // host name (gethostname)
    long pid = 0;
    // The boot and the process name space the pid belongs to; two identities with the same
    // machine see the same processes. Empty when unknown.
    std::string machine;

    static LeaseIdentity ofThisProcess();
};

// What the lease row says of its holder. Times are the ERP server's, as "YYYY-MM-DD HH:MM:SS".
struct LeaseHolder {
    std::string host; // as stored (bytes)
    long pid = 0;
    std::string started;
    std::string heartbeat;
};

// The lease row as a claimant reads it.
struct LeaseRow {
    std::string holder; // the holder's token; empty: free
    std::string machine;
    LeaseHolder who;
    std::optional<long> limit; // the holder's own LEASE_SECONDS
    std::string beat;          // the heartbeat to its last digit, only ever compared with itself
};

// The run lease: one row of kRunLeaseTable in the ERP database that names the one agent
// process at work on the store, beside the run state. Whoever holds it renews its heartbeat
// from a thread of its own while it holds it, through an attachment of its own that never
// waits on a lock and whose calls are bounded by the settings' callBound; every statement is
// committed at once. The claim is decided by the row count of one conditional statement, so
// of two agents claiming at once exactly one wins.
//
// No decision compares one machine's clock with another's. A claimant that finds the lease
// in the hands of another process (one on another machine, or one alive on this machine)
// watches the row on its own boot clock for the holder's own limit: a renewal seen (the
// heartbeat's value changed) means the holder lives; none in the whole limit means it is gone,
// and the claimant takes the lease with a statement that holds only while the row still shows
// that very heartbeat. A holder on this machine whose process is gone is taken at once.
//
// The holder also keeps a deadline of its own on the boot clock, which counts suspended time:
// the instant it sent its last renewal that the server took, plus staleAfter, minus the
// margin. Before that instant no other agent can take the lease over (a claimant watches a
// whole limit from a heartbeat that renewal wrote, or a later one); past it the process no
// longer holds the store, whether or not it can ask the ERP database. A renewal that fails or
// gets no answer leaves the deadline where it was. writeWindow() hands the deadline to the
// database layer's write gate, which asks again while a write works, so a write cut at the
// end of a lease that was renewed meanwhile is never cut.
//
// REQUIRES: claim(), release(), confirm() and resetRunState() are called from one thread (the
// agent's).
class RunLease {
public:
    // erpSource gives the ERP connection's parameter list, asked on every open of the
    // lease's own attachment. diagnose receives the lease's problems (a renewal, confirmation
    // or release that failed, a lease taken over) on the thread of a caller: the heartbeat's
    // own wait in a queue until flushReports(), since output can stall and the heartbeat must
    // never wait on it.
    RunLease(std::function<db::ParamList()> erpSource, LeaseIdentity identity,
             std::function<void(const std::string&)> diagnose = {});
    // Stops the heartbeat and releases a lease still held; never throws.
    ~RunLease();
    RunLease(const RunLease&) = delete;
    RunLease& operator=(const RunLease&) = delete;

    // REQUIRES: the lease is not held (the heartbeat reads them).
    void setSettings(const LeaseSettings& settings)
    {
        settings_ = settings;
        connection_.setAnswerLimit(settings.callBound());
    }
    const LeaseSettings& settings() const noexcept { return settings_; }
    // Sees the text of every statement of the lease's attachment before it is sent, on the
    // thread that sends it (for tracing and tests).
    void setStatementObserver(std::function<void(const std::string&)> observer)
    {
        connection_.setStatementObserver(std::move(observer));
    }
    const LeaseIdentity& identity() const noexcept { return identity_; }

    // Told when a claim (or a reset) starts watching another process's lease: its holder, and
    // how long it watches at most.
    using Watching = std::function<void(const LeaseHolder& holder, std::chrono::seconds limit)>;

    struct Claim {
        enum Outcome {
            Fresh,       // the lease was free (or had no row): now ours
            Own,         // ours already: renewed
            TakenOver,   // another's whose heartbeat had stopped, or whose process on this
                         // machine is gone: now ours
            HeldByOther, // another process holds it and is alive: nothing was written
        } outcome;
        LeaseHolder holder; // TakenOver: the previous holder; HeldByOther: the holder
    };
    // Claims the lease for this process; on every outcome but HeldByOther it is held and its
    // heartbeat runs. Another process's lease is watched first (watching is told so) for up
    // to the holder's own limit (stored with the lease; this process's when the row has
    // none): HeldByOther as soon as the holder renews it, TakenOver when it stayed silent.
    // Throws db::Error when the lease cannot be read or written (its table missing, the
    // database out of reach); a lease held before stays held then.
    Claim claim(const Watching& watching = {});
    // Stops the heartbeat and gives up the lease: only this process's own (a conditional
    // statement), and only when this process claimed it. A failure is diagnosed, the lease
    // then goes stale by itself. Never throws.
    void release() noexcept;

    // True from a claim that won until release(), whatever happened to the lease meanwhile.
    bool held() const noexcept { return held_; }
    // True once a renewal found the lease in another holder's hands (it was taken over while
    // this process could not renew it); a claim that wins clears it.
    bool lost() const noexcept { return lost_; }
    // Whether this process holds the store now: claimed, not lost, and its own deadline not
    // passed. Local: asks nothing of the server.
    bool holds() const noexcept;
    // Until when this process may write (its deadline, also once passed; zero when it does not
    // hold the lease or lost it), and how long a commit may take past it: for the write gate of
    // the agent's run connections. Any thread.
    db::WriteWindow writeWindow() const noexcept;
    // Renews the lease on the server now, with one conditional statement that must change
    // the holder's own row: what a clock that stood still (a whole machine paused) cannot
    // tell. True only when that statement changed the row and the lease is held then. A row
    // that names another holder marks the lease lost (false); a statement that fails is tried
    // again until the deadline, and false when none succeeded before it (diagnosed). Never
    // throws.
    bool confirm() noexcept;
    // Hands the heartbeat's queued problems to diagnose, on the calling thread. At most the
    // last 64 wait; older ones are counted in one line.
    void flushReports();
    // Sets the run state to '0' unless another process holds a live lease, through the
    // lease's own attachment (with this process's holder, or none, the state is reset; a
    // second agent whose handshake failed leaves a working agent's state alone). Another
    // process's lease is judged as a claim judges it: watched until it is renewed (the state
    // is left alone) or for the holder's whole limit. Without the lease table the state is
    // reset plainly; a lease table that cannot be read for another reason (no right to it)
    // leaves the state alone, diagnosed. Throws db::Error when the reset itself fails.
    void resetRunState();

private:
    // What watching another process's lease found: its holder renewed it (its heartbeat
    // changed, or another holder came: row is the row then), it stayed silent for its whole
    // limit (row is the row first seen), or the lease was freed meanwhile.
    struct Observed {
        enum Outcome { Renewed, Silent, Freed } outcome;
        LeaseRow row;
    };
    // Watches the holder of first, on this machine's boot clock, for the holder's own limit
    // (this process's when the row has none), reading the row again every so often. Throws
    // what the database reports. REQUIRES: connectionMutex_ held.
    Observed observe(const LeaseRow& first, const Watching& watching);
    // Whether kRunLeaseTable exists as a table. Throws what the database reports.
    // REQUIRES: connectionMutex_ held.
    bool leaseTableExists();
    void startHeartbeat();
    void stopHeartbeat() noexcept;
    void beat();
    // Renews the holder's row; the deadline moves when the server took it. Returns the rows
    // changed (0: another holds it now). Throws what the database reports.
    // REQUIRES: connectionMutex_ held.
    long renew();
    void extendFrom(db::BootTime sent) noexcept;
    // diagnose_ at once, or the queue on the heartbeat's thread.
    void report(const std::string& text);

    std::function<void(const std::string&)> diagnose_;
    LeaseIdentity identity_;
    std::string token_; // this process's own, unique
    LeaseSettings settings_;
    // The lease's own attachment: used by the heartbeat thread while it runs, else by the
    // caller of claim() and release().
    db::Connection connection_{"Lease"};
    std::mutex connectionMutex_; // the attachment is used by one thread at a time
    std::atomic<bool> held_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::int64_t> deadline_{0}; // boot clock, nanoseconds
    std::thread heartbeat_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::mutex reportsMutex_;
    std::vector<std::string> reports_; // guarded by reportsMutex_
    long reportsDropped_ = 0;          // guarded by reportsMutex_
};

} // namespace qv::app
