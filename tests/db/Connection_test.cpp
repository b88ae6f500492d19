/*
 * Runs Connection, with Query and RowSet on top of it, against real Firebird databases, since
 * opening, losing and reopening a connection can only be shown on a live engine. Apart from the
 * start-up placeholder test, each test makes the databases it needs and then issues statements
 * through connections that open themselves on first use. Hooks, parameter sources and observers
 * are set on the connection before the calls they should affect. Failures are checked twice: by
 * the exception that arrives and by the state the connection is left in. The wait limits belong to
 * no single connection, so the test that shortens them puts them back.
 */
#include "FaultInjectors.h"
#include "TestBed.h"

#include "app/ConnectionRegistry.h"
#include "db/Admin.h"
#include "db/Error.h"
#include "db/Query.h"
#include "db/WaitLimits.h"
#include "db/RowSet.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace qv;
using namespace qv::db;
using qv::test::Bed;
using qv::test::ScratchDatabase;

TEST(Connection, OpensClosesAndOpensItselfOnUse)
{
    ScratchDatabase scratch;
    Connection c = scratch.connect();
    int hooks = 0;
    // Counts real openings: the hook runs once for each change from closed to open, so the second
    // open() below must leave the count at 1.
    c.setAfterOpen([&](Connection&) { ++hooks; });
    EXPECT_FALSE(c.isOpen());
    c.close(); // closing a closed connection does nothing
    c.open();
    c.open(); // opening an open one does nothing, and runs no hook
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(hooks, 1);
    c.close();
    EXPECT_FALSE(c.isOpen());
    // An implicit opening must run the hook just as open() does, taking the count from 1 to 2;
    // otherwise set-up done in the hook would be missing after a reopen.
    c.execute("CREATE TABLE T (A INTEGER)"); // opens itself
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(hooks, 2);
}

TEST(Connection, FailingHookReachesTheCallerButLeavesItOpen)
{
    ScratchDatabase scratch;
    Connection c = scratch.connect();
    // The hook gets the connection already open, so it can run statements on it. Its error passes
    // through open(), yet the connection is not closed again: a caller that catches the error must
    // not take it to mean closed.
    c.setAfterOpen([](Connection& self) { self.execute("SELECT nonsense FROM nowhere"); });
    EXPECT_THROW(c.open(), DbError);
    EXPECT_TRUE(c.isOpen());
}

TEST(Connection, FailuresNameDatabaseCodeAndSqlButNeverThePassword)
{
    ScratchDatabase scratch;
    Connection c = scratch.connect();
    try {
        c.execute("UPDATE NO_SUCH_TABLE SET A = 1");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.database(), scratch.database());
        EXPECT_EQ(e.sql(), "UPDATE NO_SUCH_TABLE SET A = 1");
        EXPECT_NE(e.code(), 0);
        // The text of what() must stand alone in a log, so it has to carry the database, the
        // statement and the code, not just offer them through the accessors.
        const std::string what = e.what();
        EXPECT_NE(what.find(scratch.database()), std::string::npos) << what;
        EXPECT_NE(what.find("NO_SUCH_TABLE"), std::string::npos) << what;
        EXPECT_NE(what.find(std::to_string(e.code())), std::string::npos) << what;
    }

    // Ways for an opening to fail at different points: at the login, at the file and at the
    // network. Each must name the database it tried.
    struct Case {
        const char* what;
        std::string database;
        std::string password;
    };
    // An unusual text, so that finding it in an error message can only come from the password and
    // not from the server's ordinary wording.
    const std::string secret = "Wr0ng-S3cret";
    const Case cases[] = {
        {"wrong password", scratch.database(), secret},
        {"no such file", Bed::host(1) + ":/nonexistent/x.fdb", Bed::password()},
        {"no server there", "127.0.0.99:/x.fdb", secret},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Connection bad("bad");
        // Fills the parameters directly, because the failing openings need a database or password
        // that differs from the scratch one.
        fillProfile(bad.params(), k.database, k.password);
        try {
            bad.open();
            FAIL() << "opened";
        } catch (const DbError& e) {
            EXPECT_EQ(e.database(), k.database);
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        }
        EXPECT_FALSE(bad.isOpen());
        EXPECT_EQ(bad.params().get("Database"), k.database); // the list stays as set
    }
}

TEST(Connection, StartupPlaceholderFailsToOpen)
{
    Connection c("SQLCon_POS");
    // The placeholder list names a database but holds no password, so a connection that was never
    // given a real profile fails at open() instead of reaching some database by chance.
    c.params() = startupParams();
    EXPECT_THROW(c.open(), DbError);
    EXPECT_FALSE(c.isOpen());
}

TEST(Connection, IdleConnectionClosesAndReopensTheSameDatabase)
{
    ScratchDatabase scratch(1, "front");
    scratch.exec("CREATE TABLE LOC_MAIN (SAL_NO VARCHAR(9), TRN_CODE VARCHAR(1))");
    scratch.exec("INSERT INTO LOC_MAIN VALUES ('A1', NULL)");
    Connection c = scratch.connect();
    // From here the connection closes after each statement and opens again for the next one, which
    // is why isOpen() is false after both the update and the select.
    c.setCloseWhenIdle(true);
    Query q(c);
    // Each add() contributes a piece of one statement; nothing reaches the server until execute()
    // or open().
    q.add("update LOC_MAIN");
    q.add("Set TRN_CODE ='*'");
    q.execute();
    EXPECT_FALSE(c.isOpen());
    // Without clear() the select would be appended to the update text still held by the query.
    q.clear();
    q.add("SELECT * FROM LOC_MAIN WHERE  TRN_CODE = '*' ");
    q.open();
    EXPECT_FALSE(c.isOpen()); // fetched in full, so idle at once
    EXPECT_FALSE(q.eof());
    // The value is read while the connection is closed, so the query must hold its rows itself.
    // Firebird stores the unquoted column name as SAL_NO, so the lookup by sal_no also shows that
    // case is ignored.
    EXPECT_EQ(q.field("sal_no").asText(), "A1");
    // A failing statement leaves it closed as well.
    q.clear();
    q.add("SELECT * FROM NOTHING");
    EXPECT_THROW(q.open(), DbError);
    EXPECT_FALSE(c.isOpen());
}

TEST(Connection, RegistryEntryIsReloadedOnEveryOpen)
{
    ScratchDatabase first(1, "erp1");
    ScratchDatabase second(1, "erp2");
    first.exec("CREATE TABLE WHICH (N VARCHAR(10))");
    first.exec("INSERT INTO WHICH VALUES ('first')");
    second.exec("CREATE TABLE WHICH (N VARCHAR(10))");
    second.exec("INSERT INTO WHICH VALUES ('second')");

    // The process id in the folder name keeps test programs running at the same time from
    // overwriting each other's registry.
    const auto folder = std::filesystem::temp_directory_path() / ("qv-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Replaces the whole registry file. The temporary stream is destroyed at the end of the
    // statement, so the text is flushed and closed before a later open reads it. The section
    // before druvik shows that the entry is picked by name and not by position.
    auto write = [&](const std::string& database) {
        std::ofstream(folder / "connections.ini") << "[Other]\nDatabase=nowhere\n[druvik]\nDatabase=" << database
                                                  << "\nUser_Name=SYSDBA\nPassword=" << Bed::password()
                                                  << "\nSQLDialect=3\n";
    };
    Connection erp("SQLConnection1");
    // The source is called at opening, not here: the file does not exist yet at this point. The
    // name Druvik must find the section druvik, so case does not count.
    erp.setParamSource([&] { return app::loadConnection(folder, "Druvik"); });
    auto which = [&] {
        Query q(erp);
        q.add("SELECT N FROM WHICH");
        q.open();
        return q.field(0).asText();
    };
    write(first.database());
    EXPECT_EQ(which(), "first");
    // Rewriting the registry does not disturb a connection that is open; the new database takes
    // effect only after close() and the next opening.
    write(second.database());
    EXPECT_EQ(which(), "first"); // still open
    erp.close();
    EXPECT_EQ(which(), "second");
    // The close is needed for the last check, as open() on an open connection returns without
    // reading the registry and would not throw.
    erp.close();
    std::filesystem::remove_all(folder);
    EXPECT_THROW(erp.open(), DbError); // no registry: no database named
}

TEST(Connection, EmbeddedEngineServesALocalPath)
{
    const auto folder = std::filesystem::temp_directory_path() / ("qv-embedded-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "back.fdb").string();
    // The path names no host, so the engine runs inside this process and no server is involved;
    // the empty password goes with that.
    createDatabase(path, "SYSDBA", "");
    {
        // The inner block ends the query and the connection before dropDatabase, because Firebird
        // refuses to drop a database that another attachment still uses.
        Connection c("SQLCon_POS");
        fillProfile(c.params(), path, "");
        c.execute("CREATE TABLE T (A VARCHAR(5))");
        c.execute("INSERT INTO T VALUES ('x')");
        Query q(c);
        q.add("SELECT A FROM T");
        q.open();
        EXPECT_EQ(q.field("A").asText(), "x");
    }
    dropDatabase(path, "SYSDBA", "");
    std::filesystem::remove_all(folder);
}

// Instance 4 is kept for this test: it stops and restarts that server.
TEST(Connection, ServerStoppedMidSessionGivesAnErrorAndALaterReopen)
{
    ScratchDatabase scratch(4, "stop");
    scratch.exec("CREATE TABLE T (A INTEGER)");
    Connection c = scratch.connect();
    // Leaves the connection attached, so that stopping the server breaks a live session and not
    // merely the next opening.
    c.execute("INSERT INTO T VALUES (1)");
    ASSERT_TRUE(c.isOpen());
    ASSERT_EQ(Bed::run("stop-one 4"), 0);
    // The loss is noticed only when a statement is sent. It has its own exception type, and the
    // connection marks itself closed, which is what lets a later statement try a fresh opening.
    EXPECT_THROW(c.execute("INSERT INTO T VALUES (2)"), ConnectionLost);
    EXPECT_FALSE(c.isOpen());
    EXPECT_THROW(c.execute("INSERT INTO T VALUES (3)"), DbError); // no server: the open fails
    ASSERT_EQ(Bed::run("start-one 4"), 0);
    c.execute("INSERT INTO T VALUES (4)");
    Query q(c);
    q.add("SELECT LIST(A) FROM T");
    q.open();
    // Rows 2 and 3 must be absent: a statement that failed because the server was gone is reported
    // to the caller and is not sent again after the reopen.
    EXPECT_EQ(q.field(0).asText(), "1,4");
}

TEST(Connection, ObserverSeesEveryStatementAsSent)
{
    ScratchDatabase scratch;
    Connection c = scratch.connect();
    c.execute("CREATE TABLE T (A INTEGER, B VARCHAR(5))");
    // The observer is set after the CREATE TABLE, so that statement is not in the expected list.
    std::vector<std::string> seen;
    c.setStatementObserver([&seen](const std::string& sql) { seen.push_back(sql); });
    c.execute("INSERT INTO T VALUES (1, 'x')");
    c.executeWith("INSERT INTO T (A, B) VALUES (?, ?)", {Value::integer(2), Value::text("y")});
    RowSet r(c);
    // The named parameter :A is turned into a question mark before the statement is observed, and
    // its value travels separately.
    r.setCommandText("select * from T where A = :A");
    r.setParam("A", Value::integer(1));
    r.open();
    r.edit();
    r.setText("B", "z");
    r.append();
    r.setValue("A", Value::integer(3));
    EXPECT_EQ(r.apply(), 0);
    // A statement is reported to the observer even when it fails, so a trace also shows the one
    // that caused an error.
    EXPECT_THROW(c.executeWith("INSERT INTO NOWHERE VALUES (?)", {Value::integer(1)}), DbError);
    // The update sets only the changed B but compares A and B with their old values, so it misses
    // a row that someone else has changed meanwhile. IS NOT DISTINCT FROM is used because a plain
    // = is never true for a null. The insert names only A, the one field that was set.
    const std::vector<std::string> expected = {
        "INSERT INTO T VALUES (1, 'x')",
        "INSERT INTO T (A, B) VALUES (?, ?)",
        "select * from T where A = ?",
        "UPDATE \"T\" SET \"B\" = ? WHERE RDB$DB_KEY = ? AND \"A\" IS NOT DISTINCT FROM ? AND \"B\" IS NOT DISTINCT "
        "FROM ?",
        "INSERT INTO \"T\" (\"A\") VALUES (?)",
        "INSERT INTO NOWHERE VALUES (?)",
    };
    EXPECT_EQ(seen, expected);
}

// Statements that fail to prepare, to describe or to bind leave no statement behind on the
// server, and the connection goes on working.
TEST(Connection, FailedStatementsLeaveNothingBehind)
{
    ScratchDatabase scratch;
    Connection c = scratch.connect();
    c.execute("CREATE TABLE T (A INTEGER, B VARCHAR(5))");
    // Counts the statements Firebird lists for this attachment alone, so other connections do not
    // matter; the counting select is itself among them.
    auto statementsOnServer = [&c] {
        return c.select("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")
            .rows.at(0)
            .at(0)
            .toInt();
    };
    const std::int64_t before = statementsOnServer();
    // With 300 rounds, leaking just one of the four kinds of failure would leave about 300
    // statements, far above the 64 allowed below.
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        // Distinct texts, so that none is simply found again among the kept statements.
        EXPECT_THROW(c.executeWith("INSERT INTO T (A, B) VALUES (" + n + ", ?)", {}), DbError); // count
        // The trailing comment changes the text without changing the statement. 40000 bytes exceed
        // both the five characters of B and 32767, the longest VARCHAR in Firebird.
        EXPECT_THROW(c.executeWith("INSERT INTO T (A, B) VALUES (?, ?) -- " + n,
                                   {Value::integer(i), Value::text(std::string(40000, 'x'))}),
                     DbError); // length
        EXPECT_THROW(c.executeWith("INSERT INTO NOWHERE_" + n + " VALUES (?)", {Value::integer(i)}),
                     DbError); // prepare
        EXPECT_THROW(c.select("SELECT A FROM T WHERE A = ? AND B = '" + n + "'", {}), DbError); // count
    }
    // executeWith returns the number of rows written, here 1.
    EXPECT_EQ(c.executeWith("INSERT INTO T (A, B) VALUES (?, ?)", {Value::integer(1), Value::text("ok")}), 1);
    EXPECT_EQ(c.select("SELECT B FROM T WHERE A = ?", {Value::integer(1)}).rows.at(0).at(0).toText(), "ok");
    // The kept statements (64 at most) and the count itself are all the server holds.
    EXPECT_LE(statementsOnServer(), before + 64);
    c.close();
    // The select reopens the connection and finds exactly one row: the good insert was committed
    // before the close, and none of the failed ones stored anything.
    EXPECT_EQ(c.select("SELECT COUNT(*) FROM T").rows.at(0).at(0).toInt(), 1);
}

// A statement text travels as a C string, so a value holding a zero byte would cut it short:
// a compared value goes as a parameter instead, and a text that would still hold the byte
// fails before anything is sent; the connection works on.
TEST(Connection, AValueHoldingAZeroByteIsBoundOrFailsAlone)
{
    ScratchDatabase scratch;
    Connection c = scratch.connect();
    c.execute("CREATE TABLE T (ID INTEGER, V VARCHAR(10))");
    // The length is given explicitly, because a string built from the literal alone would stop at
    // the zero byte and hold just "a".
    const std::string zero("a\0b", 3);
    c.executeWith("INSERT INTO T (ID, V) VALUES (?, ?)", {Value::integer(1), Value::text(zero)});
    // Row 2 holds what the value would become if cut at the zero byte, so a shortened comparison
    // would hit this row instead of row 1.
    c.executeWith("INSERT INTO T (ID, V) VALUES (?, ?)", {Value::integer(2), Value::text("a")});
    const auto count = [&] { return c.select("SELECT COUNT(*) FROM T").rows.at(0).at(0).toText(); };

    struct Case {
        const char* what;
        std::string sql;
        bool sent;
        const char* countAfter;
    };
    // The cases share one table and depend on their order: the select must find row 1 before the
    // delete removes it, taking the count from 2 to 1, where the two refused statements must leave
    // it.
    const Case cases[] = {
        {"a select comparing it", "SELECT ID FROM T WHERE V = '" + zero + "'", true, "2"},
        {"a delete comparing it", "DELETE FROM T WHERE V = '" + zero + "'", true, "1"},
        {"an insert that writes it into its text", "INSERT INTO T (ID, V) VALUES (3, '" + zero + "')", false, "1"},
        {"an update that sets it", "UPDATE T SET V = '" + zero + "' WHERE ID = 2", false, "1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A select goes through select(), which returns the rows; finding ID 1 proves that the
        // whole value was compared.
        if (k.sql.rfind("SELECT", 0) == 0) {
            const ResultData r = c.select(k.sql);
            ASSERT_EQ(r.rows.size(), 1u);
            EXPECT_EQ(r.rows[0][0].toText(), "1");
        } else if (k.sent) {
            c.execute(k.sql);
        } else {
            try {
                c.execute(k.sql);
                ADD_FAILURE() << "sent";
            } catch (const DbError& e) {
                EXPECT_NE(std::string(e.what()).find("zero byte"), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(count(), k.countAfter);
    }
    // The remaining row is row 2 with its old value, so the refused update changed nothing.
    EXPECT_EQ(c.select("SELECT V FROM T").rows.at(0).at(0).toText(), "a");
}

// A lock waited for until the lock time-out, a row's or a whole table's that another program
// reserved, is a lock conflict: the stages end once at either, instead of every row waiting
// the whole time-out in turn. The codes are those Firebird 3 returns.
TEST(Connection, ALockWaitThatTimesOutIsALockConflict)
{
    struct Case {
        const char* what;
        const char* holder; // what the other program holds
        long code;          // the first code Firebird returns
        const char* says;   // in the message
    };
    const Case cases[] = {
        // isc_deadlock, then isc_update_conflict and the other transaction's number.
        {"a row another transaction changed", "UPDATE T SET V = 'held' WHERE ID = 1", 335544336L,
         "deadlock; update conflicts with concurrent update"},
        // isc_lock_timeout alone, without the row codes.
        {"a table another transaction reserved", "SET TRANSACTION WAIT RESERVING T FOR PROTECTED WRITE", 335544510L,
         "lock time-out on wait transaction"},
    };
    const WaitLimits before = waitLimits();
    // One second keeps the test short; the limit on waiting for an answer stays as it was. It is
    // set before the writer opens, so the writer works under it from the start.
    setWaitLimits({1, before.answerSeconds});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDatabase database(1, "locks");
        database.exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
        database.exec("INSERT INTO T (ID, V) VALUES (1, 'a')");
        Connection writer = database.connect();
        writer.open();
        // The lock must be held before the write below. Being declared last, the holder is also
        // destroyed first, before the writer and the database it is attached to.
        test::LockHolder holder(database.connectString(), c.holder);
        try {
            writer.execute("UPDATE T SET V = 'b' WHERE ID = 1");
            ADD_FAILURE() << "the write did not wait for the lock";
        } catch (const LockConflict& e) {
            EXPECT_EQ(e.code(), c.code) << e.message();
            EXPECT_NE(e.message().find(c.says), std::string::npos) << e.message();
        } catch (const DbError& e) {
            // Reached when the error has another type; the code and message show which error was
            // classified differently.
            ADD_FAILURE() << "not a lock conflict: " << e.code() << " " << e.message();
        }
    }
    // Later tests in the same process would otherwise run with the one-second limit.
    setWaitLimits(before);
}
