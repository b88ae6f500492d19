#include "ErpUser.h"
#include "FaultInjectors.h"
#include "TestBed.h"

#include "app/Lease.h"
#include "db/Databases.h"
#include "db/Error.h"
#include "db/Query.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace qv;
using namespace std::chrono_literals;
using Outcome = app::RunLease::Claim::Outcome;

namespace {

// An ERP database as the agent's first open leaves it (the lease table made, no row yet),
// and leases on it.
struct LeaseStore {
    test::ScratchDatabase erp{1, "erp"};

    LeaseStore()
    {
        db::Databases dbs([this] { return erp.profile(); });
        dbs.SQLConnection1.open();
    }

    std::unique_ptr<app::RunLease> lease(app::LeaseIdentity identity, std::chrono::seconds staleAfter = 120s)
    {
        auto l = std::make_unique<app::RunLease>([this] { return erp.profile(); }, std::move(identity));
        l->setSettings({staleAfter});
        return l;
    }

    std::string scalar(const std::string& sql)
    {
        db::Connection c = erp.connect();
        db::Query q(c);
        q.add(sql);
        q.open();
        return q.eof() ? "(no row)" : q.field(0).asText();
    }
    void exec(const std::string& sql) { erp.exec(sql); }

    // Who holds the lease: "host/pid", "free", or "(no row)".
    std::string holder()
    {
        return scalar("SELECT COALESCE(HOST_NAME || '/' || PROCESS_ID, 'free') FROM QUORVANE_LEASE WHERE LEASE_ID = 1");
    }
    // The whole row as text.
    std::string row()
    {
        return scalar("SELECT HOLDER || '|' || HOST_NAME || '|' || PROCESS_ID || '|' || MACHINE || '|' || STARTED || "
                      "'|' || HEARTBEAT || '|' || LEASE_SECONDS FROM QUORVANE_LEASE");
    }
    // Seconds since the last heartbeat, by the server's clock.
    long heartbeatAge()
    {
        return std::stol(scalar("SELECT DATEDIFF(SECOND, HEARTBEAT, CURRENT_TIMESTAMP) FROM QUORVANE_LEASE"));
    }
    // Moves the heartbeat (and the start) this many seconds into the past.
    void age(int seconds)
    {
        const std::string s = std::to_string(-seconds);
        exec("UPDATE QUORVANE_LEASE SET HEARTBEAT = DATEADD(" + s + " SECOND TO HEARTBEAT), STARTED = DATEADD(" + s +
             " SECOND TO STARTED)");
    }
};

const std::string kMachine = app::LeaseIdentity::ofThisProcess().machine;

app::LeaseIdentity identity(const std::string& host, long pid = ::getpid(), const std::string& machine = kMachine)
{
    return {host, pid, machine};
}

// The number of a process that has ended (and been reaped).
long gonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A child that has ended and that nobody reaps until the object goes: a zombie.
struct Zombie {
    pid_t pid = ::fork();
    Zombie()
    {
        if (pid == 0)
            ::_exit(0);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT); // ended, not reaped
    }
    ~Zombie() { ::waitpid(pid, nullptr, 0); }
};

std::string pid(long p = ::getpid())
{
    return std::to_string(p);
}

template <typename Predicate> bool within(std::chrono::milliseconds timeout, Predicate done)
{
    for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms))
        if (done())
            return true;
    return done();
}

} // namespace

TEST(RunLease, TheClaimFollowsWhatTheRowSays)
{
    ASSERT_FALSE(kMachine.empty()) << "this machine's boot id or process name space cannot be read";
    const long gone = gonePid();
    const Zombie zombie;
    // A holder of another machine whose agent stopped without a word: its row as it left it.
    const auto leftBehind = [](LeaseStore& s, const char* heartbeat) {
        s.exec(std::string("UPDATE OR INSERT INTO QUORVANE_LEASE (LEASE_ID, HOLDER, HOST_NAME, PROCESS_ID, MACHINE, "
                           "LEASE_SECONDS, STARTED, HEARTBEAT) VALUES (1, 'left', 'host-a', 4242, 'another machine', 2, "
                           "CURRENT_TIMESTAMP, ") +
               heartbeat + ") MATCHING (LEASE_ID)");
    };
    struct Case {
        const char* what;
        std::function<void(LeaseStore&, app::RunLease& a)> before; // a is host-a's lease, its limit 2 s
        app::LeaseIdentity a;
        Outcome outcome;
        const char* reported; // the holder the claim names, "" for none
        long reportedPid;
        bool watched; // the claim watched the holder's whole limit (2 s) before it took the lease
    };
    const Case cases[] = {
        {"no row yet: the first claim writes it", [](LeaseStore&, app::RunLease&) {}, identity("host-a"), Outcome::Fresh,
         "", 0, false},
        {"released by its holder: free",
         [](LeaseStore&, app::RunLease& a) {
             a.claim();
             a.release();
         },
         identity("host-a"), Outcome::Fresh, "", 0, false},
        {"another live process renews it: nothing is written", [](LeaseStore&, app::RunLease& a) { a.claim(); },
         identity("host-a"), Outcome::HeldByOther, "host-a", ::getpid(), false},
        {"its heartbeat aged on the server's clock while its holder renews it: held",
         [](LeaseStore& s, app::RunLease& a) {
             a.claim();
             s.age(3600);
         },
         identity("host-a"), Outcome::HeldByOther, "host-a", ::getpid(), false},
        {"its heartbeat ahead of the server's clock while its holder renews it: held",
         [](LeaseStore& s, app::RunLease& a) {
             a.claim();
             s.age(-3600);
         },
         identity("host-a"), Outcome::HeldByOther, "host-a", ::getpid(), false},
        {"a holder elsewhere that renews no more: taken over after its own limit on the claimer's clock",
         [&](LeaseStore& s, app::RunLease&) { leftBehind(s, "CURRENT_TIMESTAMP"); }, identity("host-a"),
         Outcome::TakenOver, "host-a", 4242, true},
        {"the same with a heartbeat from the server's future: still only after its limit",
         [&](LeaseStore& s, app::RunLease&) { leftBehind(s, "DATEADD(1 HOUR TO CURRENT_TIMESTAMP)"); },
         identity("host-a"), Outcome::TakenOver, "host-a", 4242, true},
        {"its process on this machine is gone: taken over at once", [](LeaseStore&, app::RunLease& a) { a.claim(); },
         identity("host-a", gone), Outcome::TakenOver, "host-a", gone, false},
        {"its process on this machine is a zombie: taken over at once", [](LeaseStore&, app::RunLease& a) { a.claim(); },
         identity("host-a", zombie.pid), Outcome::TakenOver, "host-a", zombie.pid, false},
        {"that process number is gone here, but it ran elsewhere: its renewals decide",
         [](LeaseStore&, app::RunLease& a) { a.claim(); }, identity("host-a", gone, "another machine"),
         Outcome::HeldByOther, "host-a", gone, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LeaseStore store;
        auto a = store.lease(c.a, 2s); // renewed every 500 ms
        c.before(store, *a);
        auto b = store.lease(identity("host-b"), 120s);
        // Everything but the heartbeat, which a live holder keeps renewing.
        const std::string holderBefore = store.scalar(
            "SELECT HOLDER || '|' || HOST_NAME || '|' || PROCESS_ID || '|' || MACHINE || '|' || STARTED || '|' || "
            "LEASE_SECONDS FROM QUORVANE_LEASE");
        const std::string startedBefore = store.scalar("SELECT STARTED FROM QUORVANE_LEASE");
        std::vector<std::string> watching;
        const auto begun = std::chrono::steady_clock::now();
        const auto claim = b->claim([&](const app::LeaseHolder& holder, std::chrono::seconds limit) {
            watching.push_back(holder.host + "/" + std::to_string(limit.count()));
        });
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_EQ(claim.outcome, c.outcome);
        EXPECT_EQ(claim.holder.host, c.reported);
        const bool claimerHolds = c.outcome != Outcome::HeldByOther;
        EXPECT_EQ(b->held(), claimerHolds);
        if (*c.reported) {
            EXPECT_EQ(claim.holder.pid, c.reportedPid);
            EXPECT_EQ(claim.holder.started, startedBefore);
            EXPECT_FALSE(claim.holder.started.empty());
        }
        // Watched: the holder's limit, never the claimer's own.
        if (c.watched || c.outcome == Outcome::HeldByOther) {
            EXPECT_EQ(watching, std::vector<std::string>{"host-a/2"});
        } else {
            EXPECT_TRUE(watching.empty());
        }
        if (c.watched) {
            EXPECT_GE(took, 2s);
        } else {
            EXPECT_LT(took, 2s); // a renewal comes every 500 ms
        }
        if (claimerHolds) {
            EXPECT_EQ(store.holder(), "host-b/" + pid());
            EXPECT_LE(std::abs(store.heartbeatAge()), 2);
            EXPECT_EQ(store.scalar("SELECT LEASE_SECONDS FROM QUORVANE_LEASE"), "120");
        } else {
            EXPECT_EQ(store.scalar("SELECT HOLDER || '|' || HOST_NAME || '|' || PROCESS_ID || '|' || MACHINE || '|' || "
                                   "STARTED || '|' || LEASE_SECONDS FROM QUORVANE_LEASE"),
                      holderBefore);
        }
    }
}

// The take holds only while the row still shows the heartbeat the claim watched: a renewal
// that comes between the watch and the take keeps the lease with its holder, and the claim
// watches the renewed lease a whole limit again before it takes it.
TEST(RunLease, ARenewalJustBeforeTheTakeKeepsTheLeaseForAnotherWatch)
{
    LeaseStore store;
    store.exec("INSERT INTO QUORVANE_LEASE (LEASE_ID, HOLDER, HOST_NAME, PROCESS_ID, MACHINE, LEASE_SECONDS, STARTED, "
               "HEARTBEAT) VALUES (1, 'slow', 'host-a', 4242, 'another machine', 1, CURRENT_TIMESTAMP, "
               "CURRENT_TIMESTAMP)");
    auto b = store.lease(identity("host-b"));
    bool renewed = false;
    b->setStatementObserver([&](const std::string& sql) {
        if (!renewed && sql.rfind("UPDATE QUORVANE_LEASE SET HOLDER = ?", 0) == 0) {
            renewed = true;
            store.exec("UPDATE QUORVANE_LEASE SET HEARTBEAT = DATEADD(1 SECOND TO HEARTBEAT)");
        }
    });
    int watches = 0;
    const auto begun = std::chrono::steady_clock::now();
    const auto claim = b->claim([&](const app::LeaseHolder&, std::chrono::seconds) { ++watches; });
    ASSERT_TRUE(renewed);
    EXPECT_EQ(claim.outcome, Outcome::TakenOver);
    EXPECT_EQ(watches, 2);
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 2s);
    EXPECT_EQ(store.holder(), "host-b/" + pid());
}

// A claim by the holder itself renews its lease and keeps its start; its release frees the
// row, and a release by a process that does not hold the lease changes nothing.
TEST(RunLease, TheHolderRenewsAndReleasesItsOwnLeaseOnly)
{
    LeaseStore store;
    auto a = store.lease(identity("host-a"));
    auto b = store.lease(identity("host-b"));
    EXPECT_EQ(a->claim().outcome, Outcome::Fresh);
    store.age(60);
    const std::string started = store.scalar("SELECT STARTED FROM QUORVANE_LEASE");
    EXPECT_EQ(a->claim().outcome, Outcome::Own);
    EXPECT_EQ(store.scalar("SELECT STARTED FROM QUORVANE_LEASE"), started);
    EXPECT_LE(store.heartbeatAge(), 2);
    b->release();
    EXPECT_EQ(store.holder(), "host-a/" + pid());
    a->release();
    EXPECT_FALSE(a->held());
    EXPECT_EQ(store.holder(), "free");
    EXPECT_EQ(store.row(), ""); // every column but the key cleared
}

// The heartbeat renews the lease by the server's clock while the holder works on; a holder
// whose lease was taken over (it could not renew in time) finds out, and its release then
// leaves the new holder's lease alone.
TEST(RunLease, TheHeartbeatRenewsAndNoticesATakeOver)
{
    LeaseStore store;
    auto a = store.lease(identity("host-a"), 1s); // a heartbeat every 250 ms
    ASSERT_EQ(a->claim().outcome, Outcome::Fresh);
    store.age(3600);
    EXPECT_TRUE(within(3s, [&] { return store.heartbeatAge() <= 2; })) << store.heartbeatAge();
    EXPECT_FALSE(a->lost());

    // The holder's limit set to nothing: a claim watches it for no time at all.
    store.exec("UPDATE QUORVANE_LEASE SET LEASE_SECONDS = 0");
    auto b = store.lease(identity("host-b"), 2s);
    ASSERT_EQ(b->claim().outcome, Outcome::TakenOver);
    EXPECT_TRUE(within(3s, [&] { return a->lost(); }));
    a->release();
    EXPECT_EQ(store.holder(), "host-b/" + pid());
    // A new claim of the loser finds the new holder alive.
    EXPECT_EQ(a->claim().outcome, Outcome::HeldByOther);
    EXPECT_EQ(store.holder(), "host-b/" + pid());
}

// Two agents claiming at the same instant: whatever one read, the other's claim may come
// between its reading and its writing; the write then changes nothing and the claim looks
// again, so exactly one wins.
TEST(RunLease, OfTwoClaimsAtOnceExactlyOneWins)
{
    struct Case {
        const char* what;
        std::function<void(LeaseStore&)> before;
        const char* write; // the start of the write of b that a's claim comes before
    };
    const Case cases[] = {
        {"no row yet", [](LeaseStore&) {}, "INSERT INTO QUORVANE_LEASE"},
        {"free", [](LeaseStore& s) { s.exec("INSERT INTO QUORVANE_LEASE (LEASE_ID) VALUES (1)"); },
         "UPDATE QUORVANE_LEASE SET HOLDER = ?"},
        {"left by a holder that renews no more (its limit nothing, so that nobody watches it)",
         [](LeaseStore& s) {
             s.exec("INSERT INTO QUORVANE_LEASE (LEASE_ID, HOLDER, HOST_NAME, PROCESS_ID, HEARTBEAT, LEASE_SECONDS) "
                    "VALUES (1, 'gone', 'host-c', 1, DATEADD(-1 HOUR TO CURRENT_TIMESTAMP), 0)");
         },
         "UPDATE QUORVANE_LEASE SET HOLDER = ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LeaseStore store;
        c.before(store);
        // a renews every 500 ms: b, finding it in a's hands, sees a renewal soon.
        auto a = store.lease(identity("host-a"), 2s);
        auto b = store.lease(identity("host-b"));
        std::optional<Outcome> first;
        b->setStatementObserver([&](const std::string& sql) {
            if (!first && sql.rfind(c.write, 0) == 0)
                first = a->claim().outcome;
        });
        const auto second = b->claim();
        ASSERT_TRUE(first.has_value()) << "b never wrote";
        EXPECT_NE(*first, Outcome::HeldByOther);
        EXPECT_EQ(second.outcome, Outcome::HeldByOther);
        EXPECT_EQ(second.holder.host, "host-a");
        EXPECT_TRUE(a->held());
        EXPECT_FALSE(b->held());
        EXPECT_EQ(store.holder(), "host-a/" + pid());
    }
}

TEST(RunLease, SettingsComeFromQuorvaneIni)
{
    struct Case {
        const char* file; // nullptr: no file
        long seconds;
        long heartbeatMs;
        long callBoundMs;
        bool diagnosed; // a value out of range gives the default and one line
    };
    const Case cases[] = {
        {nullptr, 120, 30000, 15000, false},
        {"[agent]\nLEASE_SECONDS=30\n", 30, 7500, 3750, false},
        {"[Agent]\n lease_seconds = 10 \n", 10, 2500, 1250, false},
        {"[agent]\nLEASE_SECONDS=3600\n", 3600, 900000, 450000, false},
        {"[agent]\nLEASE_SECONDS=9\n", 120, 30000, 15000, true},
        {"[agent]\nLEASE_SECONDS=3601\n", 120, 30000, 15000, true},
        {"[agent]\nLEASE_SECONDS=0\n", 120, 30000, 15000, true},
        {"[agent]\nLEASE_SECONDS=-5\n", 120, 30000, 15000, true},
        {"[agent]\nLEASE_SECONDS=1.5\n", 120, 30000, 15000, true},
        {"[agent]\nLEASE_SECONDS=\n", 120, 30000, 15000, false},
        {"[other]\nLEASE_SECONDS=30\n", 120, 30000, 15000, false},
    };
    const auto folder = std::filesystem::temp_directory_path() / ("qv-lease-" + pid());
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        std::filesystem::remove(folder / "quorvane.ini");
        if (c.file)
            std::ofstream(folder / "quorvane.ini") << c.file;
        std::vector<std::string> lines;
        const app::LeaseSettings s =
            app::readLeaseSettings(folder, [&](const std::string& line) { lines.push_back(line); });
        EXPECT_EQ(s.staleAfter.count(), c.seconds);
        EXPECT_EQ(s.heartbeat().count(), c.heartbeatMs);
        EXPECT_EQ(s.callBound().count(), c.callBoundMs);
        EXPECT_EQ(lines.size(), c.diagnosed ? 1u : 0u);
        if (c.diagnosed && !lines.empty()) {
            EXPECT_NE(lines.front().find("from 10 to 3600"), std::string::npos) << lines.front();
        }
    }
    std::filesystem::remove_all(folder);
}

// The holder's own deadline: renewals that fail (here the row is locked by another
// transaction, which the lease's attachment does not wait for) leave it where the last
// renewal the server took put it, so the holder stops holding the store by itself, well
// before the lease can go stale on the server. A confirmation the server takes brings it
// back when nobody took the lease meanwhile; one that finds another holder loses it.
TEST(RunLease, TheHolderKeepsItsOwnDeadline)
{
    LeaseStore store;
    auto a = store.lease(identity("host-a"), 2s); // renewals every 500 ms, a margin of 1 s
    ASSERT_EQ(a->claim().outcome, Outcome::Fresh);
    EXPECT_TRUE(a->holds());
    const db::WriteWindow window = a->writeWindow();
    EXPECT_GT(window.until, db::bootNow());
    EXPECT_LE(window.until, db::bootNow() + 1s);
    {
        test::LockHolder holder(store.erp.connectString(), "UPDATE QUORVANE_LEASE SET HEARTBEAT = HEARTBEAT");
        EXPECT_TRUE(within(2s, [&] { return !a->holds(); }));
        EXPECT_TRUE(a->held());
        EXPECT_FALSE(a->lost());
        EXPECT_LE(a->writeWindow().until, db::bootNow());
        EXPECT_FALSE(a->confirm()); // the row is still locked, and the deadline has passed
    }
    EXPECT_TRUE(a->confirm());
    EXPECT_TRUE(a->holds());
    EXPECT_GT(a->writeWindow().until, db::bootNow());

    auto b = store.lease(identity("host-b"));
    store.exec("UPDATE QUORVANE_LEASE SET LEASE_SECONDS = 0"); // stale at once
    ASSERT_EQ(b->claim().outcome, Outcome::TakenOver);
    EXPECT_FALSE(a->confirm());
    EXPECT_TRUE(a->lost());
    EXPECT_FALSE(a->holds());
    EXPECT_EQ(store.holder(), "host-b/" + pid());
}

// A confirmation is a renewal the server took: one that fails (the row locked by another
// transaction) is tried again until the holder's deadline, and only a renewal that went
// through confirms.
TEST(RunLease, AConfirmationThatFailsIsTriedAgainUntilTheDeadline)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds lockedFor;
        bool confirmed;
    };
    const Case cases[] = {
        {"the lock goes before the deadline: confirmed once it has gone", 1500ms, true},
        {"the lock outlasts the deadline: not confirmed", 8000ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeaseStore store;
        auto a = store.lease(identity("host-a"), 4s); // a deadline 3.5 s after each renewal
        ASSERT_EQ(a->claim().outcome, Outcome::Fresh);
        auto holder = std::make_unique<test::LockHolder>(store.erp.connectString(),
                                                         "UPDATE QUORVANE_LEASE SET HEARTBEAT = HEARTBEAT");
        std::thread releaser([&] {
            std::this_thread::sleep_for(c.lockedFor);
            holder.reset();
        });
        const auto begun = std::chrono::steady_clock::now();
        const bool confirmed = a->confirm();
        const auto took = std::chrono::steady_clock::now() - begun;
        const bool holds = a->holds(); // before the heartbeat renews it once the lock has gone
        releaser.join();
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_FALSE(a->lost());
        if (c.confirmed) {
            EXPECT_GE(took, c.lockedFor - 100ms); // it waited for the lock to go
            EXPECT_TRUE(holds);
        } else {
            EXPECT_LT(took, 5s); // it gave up at the deadline
            EXPECT_FALSE(holds);
        }
    }
}

// The run state goes back to 0 unless another process holds a live lease, judged as a claim
// judges it: by its renewals, never by its heartbeat against the server's clock.
TEST(RunLease, TheRunStateIsResetUnlessAnotherHolderIsAlive)
{
    struct Case {
        const char* what;
        const char* state;
        std::function<void(LeaseStore&, app::RunLease& self, app::RunLease& other)> before;
        const char* after;
    };
    // A holder of another machine that renews no more, its limit one second.
    const auto leftBehind = [](LeaseStore& s, const char* heartbeat) {
        s.exec(std::string("UPDATE QUORVANE_LEASE SET HOLDER = 'gone', MACHINE = 'another machine', LEASE_SECONDS = 1, "
                           "HEARTBEAT = ") +
               heartbeat);
    };
    const Case cases[] = {
        {"nobody holds the lease", "2", [](LeaseStore&, app::RunLease&, app::RunLease&) {}, "0"},
        {"a manual hold, nobody holds the lease", "1", [](LeaseStore&, app::RunLease&, app::RunLease&) {}, "0"},
        {"this process holds it", "2", [](LeaseStore&, app::RunLease& self, app::RunLease&) { self.claim(); }, "0"},
        {"another live process holds it", "2", [](LeaseStore&, app::RunLease&, app::RunLease& other) { other.claim(); },
         "2"},
        {"another live process holds it, its heartbeat aged on the server's clock", "2",
         [](LeaseStore& s, app::RunLease&, app::RunLease& other) {
             other.claim();
             s.age(3600);
         },
         "2"},
        {"another process held it and renews no more", "2",
         [&](LeaseStore& s, app::RunLease&, app::RunLease& other) {
             other.claim();
             other.release();
             leftBehind(s, "DATEADD(-1 HOUR TO CURRENT_TIMESTAMP)");
         },
         "0"},
        {"another process that renews no more left a heartbeat far ahead of the server's clock", "2",
         [&](LeaseStore& s, app::RunLease&, app::RunLease& other) {
             other.claim();
             other.release();
             leftBehind(s, "DATEADD(1 HOUR TO CURRENT_TIMESTAMP)");
         },
         "0"},
        {"no lease table at all", "2",
         [](LeaseStore& s, app::RunLease&, app::RunLease&) { s.exec("DROP TABLE QUORVANE_LEASE"); }, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeaseStore store;
        store.exec("DELETE FROM TRAN_STATE");
        store.exec(std::string("INSERT INTO TRAN_STATE (STATE) VALUES ('") + c.state + "')");
        auto self = store.lease(identity("host-a"));
        auto other = store.lease(identity("host-b"), 2s); // renewed every 500 ms
        c.before(store, *self, *other);
        self->resetRunState();
        EXPECT_EQ(store.scalar("SELECT STATE FROM TRAN_STATE"), c.after);
    }
}

// A lease table this process may not read may hide a live holder: the run state stays as it
// is, and the table and the error are named.
TEST(RunLease, ALeaseTableWithoutRightsLeavesTheRunStateAlone)
{
    LeaseStore store;
    store.exec("DELETE FROM TRAN_STATE");
    store.exec("INSERT INTO TRAN_STATE (STATE) VALUES ('2')");
    const test::ErpUser user(store.erp, {"QUORVANE_LEASE"});
    std::vector<std::string> lines;
    app::RunLease lease([&] { return user.profile(); }, identity("host-b"),
                        [&](const std::string& line) { lines.push_back(line); });
    EXPECT_THROW(lease.claim(), db::Error);
    lease.resetRunState();
    EXPECT_EQ(store.scalar("SELECT STATE FROM TRAN_STATE"), "2");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("QUORVANE_LEASE cannot be read"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("no permission"), std::string::npos) << lines[0];
}
