#include "app/Lease.h"

#include "app/IniFile.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/Error.h"
#include "db/Schema.h"
#include "db/Text.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <utility>
#include <unistd.h>

namespace qv::app {

namespace {

const std::string kTable(db::kRunLeaseTable);

// The heartbeat as the row holds it, to its last digit: a renewal changes it. Only ever
// compared with itself, never with a clock.
const std::string kBeatText = "COALESCE(CAST(HEARTBEAT AS VARCHAR(24)), '')";

const std::string kRead = "SELECT HOLDER, HOST_NAME, PROCESS_ID, MACHINE, STARTED, HEARTBEAT, LEASE_SECONDS, " +
                          kBeatText + " FROM " + kTable + " WHERE LEASE_ID = 1";

const std::string kInsert = "INSERT INTO " + kTable +
                            " (LEASE_ID, HOLDER, HOST_NAME, PROCESS_ID, MACHINE, LEASE_SECONDS, STARTED, HEARTBEAT) "
                            "VALUES (1, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";

// Writes this process into the row; the condition that follows decides whether it may.
const std::string kTake = "UPDATE " + kTable +
                          " SET HOLDER = ?, HOST_NAME = ?, PROCESS_ID = ?, MACHINE = ?, LEASE_SECONDS = ?, "
                          "STARTED = CURRENT_TIMESTAMP, HEARTBEAT = CURRENT_TIMESTAMP WHERE LEASE_ID = 1 AND ";
const std::string kTakeFree = kTake + "(HOLDER IS NULL OR HOLDER = '')";
// A holder watched without a renewal for its whole limit: taken only while the row still
// shows that holder and that very heartbeat.
const std::string kTakeStale = kTake + "HOLDER = ? AND " + kBeatText + " = ?";
const std::string kTakeGone = kTake + "HOLDER = ?";

const std::string kRenew =
    "UPDATE " + kTable + " SET HEARTBEAT = CURRENT_TIMESTAMP, LEASE_SECONDS = ? WHERE LEASE_ID = 1 AND HOLDER = ?";
const std::string kBeat = "UPDATE " + kTable + " SET HEARTBEAT = CURRENT_TIMESTAMP WHERE LEASE_ID = 1 AND HOLDER = ?";
const std::string kRelease = "UPDATE " + kTable +
                             " SET HOLDER = NULL, HOST_NAME = NULL, PROCESS_ID = NULL, MACHINE = NULL, STARTED = NULL, "
                             "HEARTBEAT = NULL, LEASE_SECONDS = NULL WHERE LEASE_ID = 1 AND HOLDER = ?";

// The run state goes back to idle unless another process holds a live lease: the handshake
// of an agent that failed (a wrong password, a back database that does not open) must not
// hand back the state of an agent at work. The holder the reset may pass over (this process,
// or one watched without a renewal for its whole limit, with the heartbeat it left) is named
// by the parameters; any other holder, or that one renewed since, keeps the state.
const std::string kResetUnconditionally = "UPDATE TRAN_STATE SET STATE = '0' ";
const std::string kResetRunState = kResetUnconditionally + "WHERE NOT EXISTS (SELECT 1 FROM " + kTable +
                                   " WHERE LEASE_ID = 1 AND HOLDER <> '' AND HOLDER <> ? AND NOT (HOLDER = ? AND " +
                                   kBeatText + " = ?))";
const std::string kTableExists =
    "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = '" + kTable + "' AND RDB$VIEW_BLR IS NULL";

// True on a lease's heartbeat thread, which must never wait on output.
thread_local bool onHeartbeat = false;

// Claims that lose a race to another claim (a conflicting write, a row changed between
// reading and writing) look again this often before the claim gives up.
constexpr int kClaimAttempts = 8;

std::optional<LeaseRow> readLeaseRow(db::Connection& c)
{
    const db::ResultData r = c.select(kRead, {});
    if (r.rows.empty())
        return std::nullopt;
    const auto& v = r.rows.front();
    LeaseRow row;
    row.holder = std::string(db::trimmed(v[0].toText()));
    row.who.host = v[1].toText();
    row.who.pid = v[2].isNull() ? 0 : static_cast<long>(v[2].toInt());
    row.machine = v[3].toText();
    row.who.started = v[4].toText();
    row.who.heartbeat = v[5].toText();
    if (!v[6].isNull())
        row.limit = static_cast<long>(v[6].toInt());
    row.beat = v[7].toText();
    return row;
}

// True when the process exists only as a zombie (it has ended; its parent has not reaped it).
bool zombie(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) S ...": the name may hold blanks and parentheses; the state follows the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return false;
    const char state = stat[close + 2];
    return state == 'Z' || state == 'X';
}

// True when the holder ran on this machine and its process no longer exists (or is a zombie).
// A process that exists (whatever it is now) or one elsewhere is left to its heartbeat.
bool goneFromThisMachine(const LeaseRow& row, const LeaseIdentity& self)
{
    if (self.machine.empty() || row.machine != self.machine || row.who.pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(row.who.pid), 0) != 0)
        return errno == ESRCH;
    return zombie(row.who.pid);
}

std::string firstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return std::string(db::trimmed(line));
}

std::string newToken()
{
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

} // namespace

LeaseSettings readLeaseSettings(const std::filesystem::path& folder,
                                const std::function<void(const std::string&)>& diagnose)
{
    LeaseSettings s;
    const std::string text = IniFile::load(folder / "quorvane.ini").read("agent", "LEASE_SECONDS", "");
    if (text.empty())
        return s;
    const auto seconds = db::standardInteger(text);
    if (seconds && *seconds >= kLeaseSecondsMin && *seconds <= kLeaseSecondsMax) {
        s.staleAfter = std::chrono::seconds(*seconds);
    } else if (diagnose) {
        diagnose("quorvane.ini [agent] LEASE_SECONDS must be a whole number from " + std::to_string(kLeaseSecondsMin) +
                 " to " + std::to_string(kLeaseSecondsMax) + "; " + std::to_string(s.staleAfter.count()) +
                 " is used");
    }
    return s;
}

LeaseIdentity LeaseIdentity::ofThisProcess()
{
    LeaseIdentity id;
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        id.host = host;
    id.pid = static_cast<long>(::getpid());
    const std::string boot = firstLine("/proc/sys/kernel/random/boot_id");
    char space[128] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
    if (!boot.empty() && n > 0)
        id.machine = boot + " " + std::string(space, static_cast<std::size_t>(n));
    return id;
}

RunLease::RunLease(std::function<db::ParamList()> erpSource, LeaseIdentity identity,
                   std::function<void(const std::string&)> diagnose)
    : diagnose_(std::move(diagnose)), identity_(std::move(identity)), token_(newToken())
{
    // The ERP connection's profile, but a lock held by someone else fails a statement at
    // once instead of holding the agent (or its heartbeat) up, and the server commits each
    // statement at its end: a holder stopped between a renewal and its commit (a paused
    // process) leaves no lock on the row that would keep every claimant out.
    connection_.setParamSource([source = std::move(erpSource)] {
        db::ParamList p = source();
        p.set("WaitOnLocks", "False");
        p.set("AutoCommit", "True");
        return p;
    });
    connection_.setAnswerLimit(settings_.callBound());
}

RunLease::~RunLease()
{
    release();
}

RunLease::Observed RunLease::observe(const LeaseRow& first, const Watching& watching)
{
    const auto limit = std::chrono::seconds(
        std::clamp<long>(first.limit.value_or(static_cast<long>(settings_.staleAfter.count())), 0, kLeaseSecondsMax));
    if (watching && limit.count() > 0)
        watching(first.who, limit);
    // Often enough to see one of the holder's renewals (four in its limit) soon after it comes.
    const auto every = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(limit) / 16,
                                  std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    const db::BootTime until = db::bootNow() + limit;
    for (db::BootTime now = db::bootNow(); now < until; now = db::bootNow()) {
        std::this_thread::sleep_for(std::min<db::BootTime>(every, until - now));
        std::optional<LeaseRow> row = readLeaseRow(connection_);
        if (!row || row->holder.empty())
            return {Observed::Freed, {}};
        if (row->holder != first.holder || row->beat != first.beat)
            return {Observed::Renewed, std::move(*row)};
    }
    return {Observed::Silent, first};
}

RunLease::Claim RunLease::claim(const Watching& watching)
{
    stopHeartbeat();
    const std::lock_guard use(connectionMutex_);
    // However the claim ends, a lease held then beats (also one held before, in the middle
    // of a run, when the claim failed); without one the attachment is not kept.
    struct Resume {
        RunLease& lease;
        ~Resume()
        {
            if (lease.held_)
                lease.startHeartbeat();
            else
                lease.connection_.close();
        }
    } resume{*this};

    const db::Value token = db::Value::text(token_);
    const std::vector<db::Value> self = {token, db::Value::text(identity_.host), db::Value::integer(identity_.pid),
                                         db::Value::text(identity_.machine),
                                         db::Value::integer(settings_.staleAfter.count())};
    const auto take = [&](const std::string& sql, std::vector<db::Value> condition) {
        std::vector<db::Value> params = self;
        params.insert(params.end(), condition.begin(), condition.end());
        return connection_.executeWith(sql, params) == 1;
    };
    db::BootTime sent{};
    const auto won = [&](Claim::Outcome outcome, LeaseHolder holder) {
        extendFrom(sent);
        held_ = true;
        lost_ = false;
        return Claim{outcome, std::move(holder)};
    };
    const auto heldByOther = [&](LeaseHolder holder) {
        if (held_.exchange(false))
            lost_ = true;
        return Claim{Claim::HeldByOther, std::move(holder)};
    };

    std::string failure;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        // Taken before the write that may win: the server's heartbeat is no earlier.
        sent = db::bootNow();
        try {
            const std::optional<LeaseRow> row = readLeaseRow(connection_);
            if (!row) {
                // The first claim ever writes the row; of two at once the key lets one in.
                try {
                    connection_.executeWith(kInsert, self);
                    return won(Claim::Fresh, {});
                } catch (const db::ConnectionLost&) {
                    throw;
                } catch (const db::DbError& e) {
                    failure = db::diagnosticText(e);
                    continue;
                }
            }
            if (row->holder.empty()) {
                if (take(kTakeFree, {}))
                    return won(Claim::Fresh, {});
            } else if (row->holder == token_) {
                if (connection_.executeWith(kRenew, {db::Value::integer(settings_.staleAfter.count()), token}) == 1)
                    return won(Claim::Own, {});
            } else if (goneFromThisMachine(*row, identity_)) {
                if (take(kTakeGone, {db::Value::text(row->holder)}))
                    return won(Claim::TakenOver, row->who);
            } else if (held_) {
                // This process held it, and another holds it now.
                return heldByOther(row->who);
            } else {
                // Another process, elsewhere or alive here: whether it still renews its lease
                // is all that tells, watched on this machine's own clock.
                const Observed seen = observe(*row, watching);
                if (seen.outcome == Observed::Renewed)
                    return heldByOther(seen.row.who);
                if (seen.outcome == Observed::Silent) {
                    sent = db::bootNow();
                    if (take(kTakeStale, {db::Value::text(row->holder), db::Value::text(row->beat)}))
                        return won(Claim::TakenOver, row->who);
                }
            }
            failure = "the lease row changed while it was claimed";
        } catch (const db::LockConflict& e) {
            // Another claim or heartbeat is writing the row right now: look again.
            failure = db::diagnosticText(e);
        }
    }
    throw db::Error("the run lease could not be claimed: " + failure);
}

void RunLease::release() noexcept
{
    stopHeartbeat();
    const std::lock_guard use(connectionMutex_);
    if (!held_)
        return;
    held_ = false;
    deadline_ = 0;
    try {
        for (int attempt = 0;; ++attempt) {
            try {
                connection_.executeWith(kRelease, {db::Value::text(token_)});
                break;
            } catch (const db::LockConflict&) {
                if (attempt + 1 == kClaimAttempts)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
            }
        }
    } catch (const std::exception& e) {
        report("the run lease could not be released (it goes stale by itself): " +
               db::toDisplayText(db::diagnosticText(e)));
    }
    connection_.close();
}

void RunLease::startHeartbeat()
{
    if (heartbeat_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    heartbeat_ = std::thread([this] { beat(); });
}

void RunLease::stopHeartbeat() noexcept
{
    if (!heartbeat_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    heartbeat_.join();
}

void RunLease::extendFrom(db::BootTime sent) noexcept
{
    deadline_ = (sent + settings_.staleAfter - settings_.margin()).count();
}

long RunLease::renew()
{
    const db::BootTime sent = db::bootNow();
    const long changed = connection_.executeWith(kBeat, {db::Value::text(token_)});
    if (changed == 1) {
        extendFrom(sent);
        return changed;
    }
    lost_ = true;
    std::string by;
    try {
        if (const auto row = readLeaseRow(connection_); row && !row->holder.empty())
            by = " by " + db::toDisplayText(row->who.host) + " (pid " + std::to_string(row->who.pid) + ")";
    } catch (const std::exception&) {
        // Who took it is only for the diagnostic.
    }
    report("the run lease was taken over" + by);
    return changed;
}

void RunLease::report(const std::string& text)
{
    if (!onHeartbeat) {
        if (diagnose_)
            diagnose_(text);
        return;
    }
    constexpr std::size_t kKept = 64;
    std::lock_guard lock(reportsMutex_);
    if (reports_.size() == kKept) {
        reports_.erase(reports_.begin());
        ++reportsDropped_;
    }
    reports_.push_back(text);
}

void RunLease::flushReports()
{
    std::vector<std::string> reports;
    long dropped = 0;
    {
        std::lock_guard lock(reportsMutex_);
        reports.swap(reports_);
        dropped = std::exchange(reportsDropped_, 0);
    }
    if (!diagnose_)
        return;
    if (dropped > 0)
        diagnose_("the run lease's heartbeat had " + std::to_string(dropped) + " more problems (not kept)");
    for (const auto& text : reports)
        diagnose_(text);
}

bool RunLease::holds() const noexcept
{
    return held_ && !lost_ && db::bootNow().count() < deadline_.load();
}

db::WriteWindow RunLease::writeWindow() const noexcept
{
    // The deadline even once it has passed: the gate refuses then, and a write still at work
    // is cut one commit bound after it at the latest.
    return {held_ && !lost_ ? db::BootTime(deadline_.load()) : db::BootTime(0), settings_.margin()};
}

bool RunLease::confirm() noexcept
{
    if (!held_ || lost_)
        return false;
    const auto pause = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(settings_.staleAfter) / 40,
                                  std::chrono::milliseconds(100), std::chrono::milliseconds(1000));
    std::string failure;
    for (;;) {
        try {
            const std::lock_guard use(connectionMutex_);
            if (renew() != 1)
                return false; // another holds it now
            if (holds())
                return true;
        } catch (const std::exception& e) {
            if (failure.empty())
                report("the run lease could not be confirmed; tried again until its deadline: " +
                       db::toDisplayText(db::diagnosticText(e)));
            failure = db::diagnosticText(e);
        }
        const db::BootTime now = db::bootNow();
        if (now.count() >= deadline_.load()) {
            report("the run lease could not be confirmed before its deadline" +
                   (failure.empty() ? std::string() : ": " + db::toDisplayText(failure)));
            return false;
        }
        std::this_thread::sleep_for(std::min<db::BootTime>(pause, db::BootTime(deadline_.load()) - now));
    }
}

bool RunLease::leaseTableExists()
{
    return connection_.select(kTableExists, {}).rows.at(0).at(0).toInt() != 0;
}

void RunLease::resetRunState()
{
    const std::lock_guard use(connectionMutex_);
    struct Idle {
        RunLease& lease;
        ~Idle()
        {
            // Kept only while the heartbeat has a use for it.
            if (!lease.held_)
                lease.connection_.close();
        }
    } idle{*this};
    // The holder the reset may pass over besides this process: one gone from this machine,
    // or one watched without a renewal for its whole limit, with the heartbeat it left.
    std::string passHolder, passBeat;
    try {
        const std::optional<LeaseRow> row = readLeaseRow(connection_);
        if (row && !row->holder.empty() && row->holder != token_) {
            if (held_)
                return; // taken over from this process: the state is the new holder's
            if (goneFromThisMachine(*row, identity_)) {
                passHolder = row->holder;
                passBeat = row->beat;
            } else {
                const Observed seen = observe(*row, {});
                if (seen.outcome == Observed::Renewed)
                    return; // alive: the state is its own
                if (seen.outcome == Observed::Silent) {
                    passHolder = row->holder;
                    passBeat = row->beat;
                }
            }
        }
    } catch (const db::ConnectionLost&) {
        throw;
    } catch (const db::DbError& e) {
        // Without the lease table no agent can hold the store: the state goes back as it
        // always did. Any other failure (no right to read it, a lock) may hide a live holder.
        bool missing = false;
        try {
            missing = !leaseTableExists();
        } catch (const db::DbError&) {
        }
        if (missing) {
            connection_.execute(kResetUnconditionally);
            return;
        }
        report("the run state is left as it is: the run lease table " + kTable +
               " cannot be read: " + db::toDisplayText(db::diagnosticText(e)));
        return;
    }
    for (int attempt = 0;; ++attempt) {
        try {
            connection_.executeWith(kResetRunState,
                                    {db::Value::text(token_), db::Value::text(passHolder), db::Value::text(passBeat)},
                                    false);
            return;
        } catch (const db::LockConflict&) {
            // Another agent's handshake is writing the state right now.
            if (attempt + 1 == kClaimAttempts)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1)));
        }
    }
}

void RunLease::beat()
{
    onHeartbeat = true;
    const auto interval = settings_.heartbeat();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
        lock.unlock();
        bool goOn = true;
        try {
            const std::lock_guard use(connectionMutex_);
            goOn = renew() == 1;
        } catch (const std::exception& e) {
            // Tried again at the next beat; meanwhile the deadline stays where it was.
            report("the run lease could not be renewed: " + db::toDisplayText(db::diagnosticText(e)));
        }
        lock.lock();
        if (!goOn)
            break;
    }
}

} // namespace qv::app
