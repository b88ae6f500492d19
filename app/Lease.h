#pragma once

#include "db/Connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qv::app {

// quorvane.ini [agent]: LEASE_SECONDS, after how many seconds without a heartbeat a lease
// is stale (a whole number from 1; anything else gives the default, 120). The heartbeat
// renews the lease four times in that span.
struct LeaseSettings {
    std::chrono::seconds staleAfter{120};
    std::chrono::milliseconds heartbeat() const { return std::chrono::milliseconds(staleAfter) / 4; }
};
LeaseSettings readLeaseSettings(const std::filesystem::path& folder);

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

// The run lease: one row of kRunLeaseTable in the ERP database that names the one agent
// process at work on the store, beside the run state. Whoever holds it renews its heartbeat
// from a thread of its own while it holds it, through an attachment of its own that never
// waits on a lock; every statement is committed at once and every time is the ERP server's,
// so machines whose clocks differ agree on what is stale. The claim is decided by the row
// count of one conditional statement, so of two agents claiming at once exactly one wins.
//
// REQUIRES: claim() and release() are called from one thread (the agent's).
class RunLease {
public:
    // erpSource gives the ERP connection's parameter list, asked on every open of the
    // lease's own attachment. diagnose receives the heartbeat's failures (from its thread)
    // and the releases that failed; it must be callable from any thread.
    RunLease(std::function<db::ParamList()> erpSource, LeaseIdentity identity,
             std::function<void(const std::string&)> diagnose = {});
    // Stops the heartbeat and releases a lease still held; never throws.
    ~RunLease();
    RunLease(const RunLease&) = delete;
    RunLease& operator=(const RunLease&) = delete;

    // REQUIRES: the lease is not held (the heartbeat reads them).
    void setSettings(const LeaseSettings& settings) { settings_ = settings; }
    // Sees the text of every statement of the lease's attachment before it is sent, on the
    // thread that sends it (for tracing and tests).
    void setStatementObserver(std::function<void(const std::string&)> observer)
    {
        connection_.setStatementObserver(std::move(observer));
    }
    const LeaseIdentity& identity() const noexcept { return identity_; }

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
    // heartbeat runs. A holder is stale once its heartbeat is older than the holder's own
    // limit (stored with the lease; this process's when the row has none). Throws db::Error
    // when the lease cannot be read or written (its table missing, the database out of
    // reach); a lease held before stays held then.
    Claim claim();
    // Stops the heartbeat and gives up the lease: only this process's own (a conditional
    // statement), and only when this process claimed it. A failure is diagnosed, the lease
    // then goes stale by itself. Never throws.
    void release() noexcept;

    // True from a claim that won until release().
    bool held() const noexcept { return held_; }
    // True once the heartbeat found the lease in another holder's hands (it was taken over
    // while this process could not renew it); a claim that wins clears it.
    bool lost() const noexcept { return lost_; }

private:
    void startHeartbeat();
    void stopHeartbeat() noexcept;
    void beat();

    std::function<void(const std::string&)> diagnose_;
    LeaseIdentity identity_;
    std::string token_; // this process's own, unique
    LeaseSettings settings_;
    // The lease's own attachment: used by the heartbeat thread while it runs, else by the
    // caller of claim() and release().
    db::Connection connection_{"Lease"};
    std::atomic<bool> held_{false};
    std::atomic<bool> lost_{false};
    std::thread heartbeat_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
};

} // namespace qv::app
