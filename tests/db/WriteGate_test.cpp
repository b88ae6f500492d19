// The write gate of a connection: writes only inside the window the gate gives, reads always,
// the after-open hook outside the gate, and a write still at work when the window ends cut
// with nothing committed.

#include "FaultInjectors.h"
#include "TestBed.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/RowSet.h"
#include "db/WriteGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;

namespace {

struct GateStore {
    test::ScratchDatabase database{1, "gate"};
    db::BootTime until = db::bootNow() + 3600s;
    int asked = 0;

    GateStore() { database.exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))"); }

    db::Connection gated()
    {
        db::Connection c = database.connect();
        c.setWriteGate([this] {
            ++asked;
            return db::WriteWindow{until, 1000ms};
        });
        return c;
    }
    std::string rows()
    {
        db::Connection c = database.connect();
        db::Query q(c);
        q.add("SELECT COALESCE(LIST(ID || '=' || V, ','), '') FROM (SELECT ID, V FROM T ORDER BY ID)");
        q.open();
        return q.field(0).asText();
    }
};

// How long the call took.
template <typename F> std::chrono::milliseconds timed(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace

TEST(WriteGate, WritesOnlyInsideTheWindowReadsAlways)
{
    struct Case {
        const char* what;
        std::function<void(db::Connection&)> write;
    };
    const Case cases[] = {
        {"execute", [](db::Connection& c) { c.execute("INSERT INTO T (ID, V) VALUES (1, 'a')"); }},
        {"execute with a compared value", [](db::Connection& c) { c.execute("UPDATE T SET V = 'b' WHERE V = 'z'"); }},
        {"executeCounted", [](db::Connection& c) { c.executeCounted("INSERT INTO T (ID, V) VALUES (1, 'a')"); }},
        {"executeWith",
         [](db::Connection& c) {
             c.executeWith("INSERT INTO T (ID, V) VALUES (?, ?)", {db::Value::integer(1), db::Value::text("a")});
         }},
        {"a query", [](db::Connection& c) {
             db::Query q(c);
             q.add("INSERT INTO T (ID, V) VALUES (1, 'a')");
             q.execute();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            GateStore store;
            db::Connection open = store.gated();
            c.write(open);
            EXPECT_GT(store.asked, 0);
        }
        GateStore store;
        store.database.exec("INSERT INTO T (ID, V) VALUES (9, 'z')");
        store.until = db::bootNow() - 1ms;
        db::Connection closed = store.gated();
        EXPECT_THROW(c.write(closed), db::WriteRefused);
        EXPECT_EQ(store.rows(), "9=z");
        // Reads pass a closed gate, and the connection works on after a refusal.
        EXPECT_EQ(closed.select("SELECT COUNT(*) FROM T").rows.at(0).at(0).toText(), "1");
        db::Cursor cursor = closed.openCursor("SELECT ID FROM T");
        std::vector<db::Value> row;
        EXPECT_TRUE(cursor.fetch(row));
    }
}

// The after-open hook (the schema bootstrap) writes whatever the gate says; the statements
// after it are gated again, also when the hook failed.
TEST(WriteGate, TheAfterOpenHookIsNotGated)
{
    for (const bool hookFails : {false, true}) {
        SCOPED_TRACE(hookFails ? "a hook that fails" : "a hook that succeeds");
        GateStore store;
        store.until = db::bootNow() - 1ms;
        db::Connection c = store.gated();
        c.setAfterOpen([hookFails](db::Connection& self) {
            self.execute("INSERT INTO T (ID, V) VALUES (1, 'hook')");
            if (hookFails)
                self.execute("INSERT INTO NO_SUCH_TABLE VALUES (1)");
        });
        if (hookFails)
            EXPECT_THROW(c.open(), db::DbError);
        else
            c.open();
        EXPECT_EQ(store.rows(), "1=hook");
        EXPECT_THROW(c.execute("INSERT INTO T (ID, V) VALUES (2, 'after')"), db::WriteRefused);
        EXPECT_EQ(store.rows(), "1=hook");
    }
}

// A window that ends between a statement and its commit: the commit is refused and the
// statement's effect rolled back.
TEST(WriteGate, AWindowThatEndsBeforeTheCommitCommitsNothing)
{
    GateStore store;
    db::Connection c = store.database.connect();
    int asked = 0;
    c.setWriteGate([&] {
        // The first question is the statement's, the second its commit's.
        return db::WriteWindow{++asked == 1 ? db::bootNow() + 3600s : db::BootTime(0), 1000ms};
    });
    EXPECT_THROW(c.execute("INSERT INTO T (ID, V) VALUES (1, 'a')"), db::WriteRefused);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(store.rows(), "");
    EXPECT_FALSE(c.isOpen());
}

// A write that meets a lock waits no longer than its window lasts (not the lock time-out),
// and nothing of it stays.
TEST(WriteGate, AWriteWaitingForALockIsCutWhenTheWindowEnds)
{
    GateStore store;
    store.database.exec("INSERT INTO T (ID, V) VALUES (1, 'a')");
    db::Connection c = store.gated();
    c.open();
    {
        test::LockHolder holder(store.database.connectString(), "UPDATE T SET V = 'held' WHERE ID = 1");
        store.until = db::bootNow() + 3s;
        bool failed = false;
        const auto took = timed([&] {
            try {
                c.execute("UPDATE T SET V = 'b' WHERE ID = 1");
            } catch (const db::LockConflict&) {
                failed = true; // its lock wait ended with the window
            } catch (const db::WriteRefused&) {
                failed = true; // cut at the window's end
            }
        });
        EXPECT_TRUE(failed);
        EXPECT_GE(took, 500ms); // it did wait for the lock
        EXPECT_LT(took, 5s);    // the lock time-out is 60 s
    }
    EXPECT_EQ(store.rows(), "1=a");
    store.until = db::bootNow() + 3600s;
    c.execute("UPDATE T SET V = 'c' WHERE ID = 1");
    EXPECT_EQ(store.rows(), "1=c");
}

// A write still at work when its window ends: cut at the end of the window in force then. A
// window that moved on meanwhile (its lease renewed) lets the write finish, for a statement
// and for its commit alike; one that did not cuts a statement at its end and a commit its
// commit bound after it, and a commit cut so may have been committed.
TEST(WriteGate, TheCutFollowsTheWindowInForce)
{
    struct Case {
        const char* what;
        bool slowCommit; // the wait is in the commit (a commit trigger), not in the statement
        bool renewed;
    };
    const Case cases[] = {
        {"a statement waiting for a lock, its window renewed", false, true},
        {"a statement waiting for a lock, its window not renewed", false, false},
        {"a commit waiting for a lock, its window renewed", true, true},
        {"a commit waiting for a lock, its window not renewed", true, false},
    };
    constexpr auto kWindow = 1500ms;
    constexpr auto kCommitBound = 500ms;
    constexpr auto kLockedFor = 3500ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GateStore store;
        store.database.exec("CREATE TABLE L (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)");
        store.database.exec("INSERT INTO L (ID, N) VALUES (1, 0)");
        if (c.slowCommit) {
            store.database.exec("CREATE TRIGGER T_MARK FOR T AFTER INSERT AS BEGIN "
                                "RDB$SET_CONTEXT('USER_TRANSACTION', 'SLOW', '1'); END");
            store.database.exec("CREATE TRIGGER SLOW_COMMIT ON TRANSACTION COMMIT AS BEGIN "
                                "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'SLOW') = '1') THEN "
                                "UPDATE L SET N = N + 1 WHERE ID = 1; END");
        } else {
            store.database.exec("CREATE TRIGGER T_SLOW FOR T BEFORE INSERT AS BEGIN "
                                "UPDATE L SET N = N + 1 WHERE ID = 1; END");
        }
        std::atomic<std::int64_t> until{(db::bootNow() + kWindow).count()};
        db::Connection writer = store.database.connect();
        writer.setWriteGate([&] { return db::WriteWindow{db::BootTime(until.load()), kCommitBound}; });
        writer.open();
        auto holder = std::make_unique<test::LockHolder>(store.database.connectString(), "UPDATE L SET N = N WHERE ID = 1");
        until = (db::bootNow() + kWindow).count();
        std::atomic<bool> done{false};
        std::thread renewer([&] {
            while (!done) {
                std::this_thread::sleep_for(300ms);
                if (c.renewed && !done)
                    until = (db::bootNow() + kWindow).count();
            }
        });
        std::thread releaser([&] {
            std::this_thread::sleep_for(kLockedFor);
            holder.reset();
        });
        std::optional<bool> mayHaveCommitted; // set when refused
        const auto took = timed([&] {
            try {
                writer.execute("INSERT INTO T (ID, V) VALUES (1, 'a')");
            } catch (const db::WriteRefused& e) {
                mayHaveCommitted = e.mayHaveCommitted();
            }
        });
        done = true;
        renewer.join();
        releaser.join();
        if (c.renewed) {
            EXPECT_FALSE(mayHaveCommitted.has_value());
            EXPECT_GE(took, kLockedFor - 500ms); // it waited for the lock, past its first window
            EXPECT_EQ(store.rows(), "1=a");
        } else {
            ASSERT_TRUE(mayHaveCommitted.has_value());
            EXPECT_EQ(*mayHaveCommitted, c.slowCommit);
            const auto cutAt = c.slowCommit ? kWindow + kCommitBound : kWindow;
            EXPECT_GE(took, cutAt - 200ms);
            EXPECT_LT(took, kLockedFor);
            EXPECT_EQ(store.rows(), ""); // the server rolled back what its cut attachment left
        }
    }
}
