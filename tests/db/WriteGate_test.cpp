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
#include <functional>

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
