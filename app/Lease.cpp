#include "app/Lease.h"

#include "app/IniFile.h"
#include "app/Settings.h"
#include "db/CodePage.h"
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
#include <unistd.h>

namespace qv::app {

namespace {

const std::string kTable(db::kRunLeaseTable);

// A holder is stale when its heartbeat is missing or older than its own limit (the
// parameter stands in where the row has none).
const std::string kStale = "(HEARTBEAT IS NULL OR DATEDIFF(SECOND, HEARTBEAT, CURRENT_TIMESTAMP) >= "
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

// True when the holder ran on this machine and its process no longer exists. A process
// that exists (whatever it is now) or one elsewhere is left to its heartbeat.
bool goneFromThisMachine(const Row& row, const LeaseIdentity& self)
{
    if (self.machine.empty() || row.machine != self.machine || row.who.pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(row.who.pid), 0) != 0 && errno == ESRCH;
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

LeaseSettings readLeaseSettings(const std::filesystem::path& folder)
{
    LeaseSettings s;
    s.staleAfter = std::chrono::seconds(agentSeconds(IniFile::load(folder / "quorvane.ini"), "LEASE_SECONDS",
                                                     static_cast<int>(s.staleAfter.count())));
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
}

RunLease::~RunLease()
{
    release();
}

RunLease::Claim RunLease::claim()
{
    stopHeartbeat();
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
    const auto won = [&](Claim::Outcome outcome, LeaseHolder holder) {
        held_ = true;
        lost_ = false;
        return Claim{outcome, std::move(holder)};
    };

    std::string failure;
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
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
    if (!held_)
        return;
    held_ = false;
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
        if (diagnose_)
            diagnose_("the run lease could not be released (it goes stale by itself): " +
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

void RunLease::beat()
{
    const auto interval = settings_.heartbeat();
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
        lock.unlock();
        bool goOn = true;
        try {
            if (connection_.executeWith(kBeat, {db::Value::text(token_)}) == 0) {
                lost_ = true;
                goOn = false;
                std::string by;
                if (const auto row = readRow(connection_, settings_); row && !row->holder.empty())
                    by = " by " + db::toDisplayText(row->who.host) + " (pid " + std::to_string(row->who.pid) + ")";
                if (diagnose_)
                    diagnose_("the run lease was taken over" + by);
            }
        } catch (const std::exception& e) {
            // Tried again at the next beat; a lease not renewed for its whole limit goes stale.
            if (diagnose_)
                diagnose_("the run lease could not be renewed: " + db::toDisplayText(db::diagnosticText(e)));
        }
        lock.lock();
        if (!goOn)
            break;
    }
}

} // namespace qv::app
