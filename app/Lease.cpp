#include "app/Lease.h"

#include "app/IniFile.h"
#include "app/Settings.h"
#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/Error.h"
#include "db/Schema.h"
#include "db/Text.h"

#include <cerrno>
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

// A holder is stale when its heartbeat is missing or older than its own limit (the
// parameter stands in where the row has none), or ahead of the server's clock by as much (the
// holder's clock was stepped back, or the database restored onto a server whose clock is
// behind): a heartbeat from the future would otherwise keep the lease live for ever.
const std::string kStale = "(HEARTBEAT IS NULL OR ABS(DATEDIFF(SECOND, HEARTBEAT, CURRENT_TIMESTAMP)) >= "
                           "COALESCE(LEASE_SECONDS, ?))";

const std::string kRead = "SELECT HOLDER, HOST_NAME, PROCESS_ID, MACHINE, STARTED, HEARTBEAT, CASE WHEN " + kStale +
                          " THEN 1 ELSE 0 END AS STALE FROM " + kTable + " WHERE LEASE_ID = 1";

const std::string kInsert = "INSERT INTO " + kTable +
                            " (LEASE_ID, HOLDER, HOST_NAME, PROCESS_ID, MACHINE, LEASE_SECONDS, STARTED, HEARTBEAT) "
                            "VALUES (1, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)";

// Writes this process into the row; the condition that follows decides whether it may.
const std::string kTake = "UPDATE " + kTable +
                          " SET HOLDER = ?, HOST_NAME = ?, PROCESS_ID = ?, MACHINE = ?, LEASE_SECONDS = ?, "
                          "STARTED = CURRENT_TIMESTAMP, HEARTBEAT = CURRENT_TIMESTAMP WHERE LEASE_ID = 1 AND ";
const std::string kTakeFree = kTake + "(HOLDER IS NULL OR HOLDER = '')";
const std::string kTakeStale = kTake + "HOLDER = ? AND " + kStale;
const std::string kTakeGone = kTake + "HOLDER = ?";

const std::string kRenew =
    "UPDATE " + kTable + " SET HEARTBEAT = CURRENT_TIMESTAMP, LEASE_SECONDS = ? WHERE LEASE_ID = 1 AND HOLDER = ?";
const std::string kBeat = "UPDATE " + kTable + " SET HEARTBEAT = CURRENT_TIMESTAMP WHERE LEASE_ID = 1 AND HOLDER = ?";
const std::string kRelease = "UPDATE " + kTable +
                             " SET HOLDER = NULL, HOST_NAME = NULL, PROCESS_ID = NULL, MACHINE = NULL, STARTED = NULL, "
                             "HEARTBEAT = NULL, LEASE_SECONDS = NULL WHERE LEASE_ID = 1 AND HOLDER = ?";

// The run state goes back to idle unless another process holds a live lease: the handshake
// of an agent that failed (a wrong password, a back database that does not open) must not
// hand back the state of an agent at work.
const std::string kResetUnconditionally = "UPDATE TRAN_STATE SET STATE = '0' ";
const std::string kResetRunState = kResetUnconditionally + "WHERE NOT EXISTS (SELECT 1 FROM " + kTable +
                                   " WHERE LEASE_ID = 1 AND HOLDER <> '' AND HOLDER <> ? AND NOT " + kStale + ")";

// True on a lease's heartbeat thread, which must never wait on output.
thread_local bool onHeartbeat = false;

// Claims that lose a race to another claim (a conflicting write, a row changed between
// reading and writing) look again this often before the claim gives up.
constexpr int kClaimAttempts = 8;

struct Row {
    std::string holder; // empty: free
    std::string machine;
    LeaseHolder who;
    bool stale = false;
};

std::optional<Row> readRow(db::Connection& c, const LeaseSettings& settings)
{
    const db::ResultData r = c.select(kRead, {db::Value::integer(settings.staleAfter.count())});
    if (r.rows.empty())
        return std::nullopt;
    const auto& v = r.rows.front();
    Row row;
    row.holder = std::string(db::trimmed(v[0].toText()));
    row.who.host = v[1].toText();
    row.who.pid = v[2].isNull() ? 0 : static_cast<long>(v[2].toInt());
    row.machine = v[3].toText();
    row.who.started = v[4].toText();
    row.who.heartbeat = v[5].toText();
    row.stale = v[6].toInt() != 0;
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
bool goneFromThisMachine(const Row& row, const LeaseIdentity& self)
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
    // once instead of holding the agent (or its heartbeat) up.
    connection_.setParamSource([source = std::move(erpSource)] {
        db::ParamList p = source();
        p.set("WaitOnLocks", "False");
        return p;
    });
    connection_.setAnswerLimit(settings_.callBound());
}

RunLease::~RunLease()
{
    release();
}

RunLease::Claim RunLease::claim()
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

    std::string failure;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        // Taken before the write that may win: the server's heartbeat is no earlier.
        sent = db::bootNow();
        try {
            const std::optional<Row> row = readRow(connection_, settings_);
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
            } else if (row->stale) {
                if (take(kTakeStale, {db::Value::text(row->holder), db::Value::integer(settings_.staleAfter.count())}))
                    return won(Claim::TakenOver, row->who);
            } else {
                if (held_.exchange(false))
                    lost_ = true;
                return Claim{Claim::HeldByOther, row->who};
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
        if (const auto row = readRow(connection_, settings_); row && !row->holder.empty())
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
    return {holds() ? db::BootTime(deadline_.load()) : db::BootTime(0), settings_.margin()};
}

bool RunLease::confirm() noexcept
{
    if (!held_ || lost_)
        return false;
    try {
        const std::lock_guard use(connectionMutex_);
        renew();
    } catch (const std::exception& e) {
        report("the run lease could not be confirmed: " + db::toDisplayText(db::diagnosticText(e)));
    }
    return holds();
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
    for (int attempt = 0;; ++attempt) {
        try {
            try {
                connection_.executeWith(kResetRunState,
                                        {db::Value::text(token_), db::Value::integer(settings_.staleAfter.count())},
                                        false);
            } catch (const db::ConnectionLost&) {
                throw;
            } catch (const db::LockConflict&) {
                throw;
            } catch (const db::DbError&) {
                // A lease table that cannot be read (not there, or not a table): no agent can
                // hold the store, so the state goes back as it always did.
                connection_.execute(kResetUnconditionally);
            }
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
