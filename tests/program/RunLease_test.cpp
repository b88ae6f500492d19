// The store's run lease seen from outside, with agent executables on one store: a long
// statement under a renewed lease, a confirmation that fails, a heartbeat aged on the ERP
// server's clock, a second machine without rights to the lease table.

#include "AgentEnvironment.h"
#include "ErpUser.h"
#include "FaultInjectors.h"
#include "Process.h"
#include "SampleRuns.h"
#include "TerminalStore.h"

#include "db/Connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using qv::test::CopiedFolder;
using qv::test::Process;
using qv::test::TerminalStore;
using qv::test::environment;
using qv::test::joined;
using qv::test::postedAll;
using qv::test::sampleStore;
using qv::test::scalar;
using qv::test::summaryOf;

namespace {

const std::string kLeaseSettings = "[agent]\nLEASE_SECONDS=10\nLOCK_TIMEOUT=40\nANSWER_TIMEOUT=60\n";
const std::string kTakeOverLine = "轉檔已由另一轉檔程式接手,本次不再轉檔..!";

// Makes the first statement of a database's run that fires a trigger on table wait for the
// test: the trigger notes its start (in a transaction of its own, so the test sees it at once)
// and then waits for a row the test holds locked.
class SlowTrigger {
public:
    // The trigger on table fires at event ("BEFORE UPDATE") when condition holds.
    SlowTrigger(qv::db::Connection& database, const std::string& connectString, const std::string& table,
                const std::string& event, const std::string& condition)
        : database_(database)
    {
        database_.execute("CREATE TABLE SLOW_GATE (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)");
        database_.execute("CREATE TABLE SLOW_LOG (ID INTEGER)");
        database_.execute("INSERT INTO SLOW_GATE (ID, N) VALUES (1, 0)");
        database_.execute("CREATE TRIGGER SLOW_" + table + " FOR " + table + " " + event + " AS BEGIN IF (" +
                          condition +
                          ") THEN BEGIN IN AUTONOMOUS TRANSACTION DO INSERT INTO SLOW_LOG (ID) VALUES (1); "
                          "UPDATE SLOW_GATE SET N = N + 1 WHERE ID = 1; END END");
        holder_ = std::make_unique<qv::test::LockHolder>(connectString, "UPDATE SLOW_GATE SET N = N WHERE ID = 1");
    }
    // Waits until the trigger has begun to wait; false when it did not within timeout.
    bool waiting(std::chrono::milliseconds timeout)
    {
        for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(100ms))
            if (scalar(database_, "SELECT COUNT(*) FROM SLOW_LOG") != "0")
                return true;
        return false;
    }
    void release() { holder_.reset(); }

private:
    qv::db::Connection& database_;
    std::unique_ptr<qv::test::LockHolder> holder_;
};

std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An agent whose timers tick every 6 s: after its handshake it waits that long.
std::map<std::string, std::string> slowTicks(const TerminalStore& store)
{
    auto env = environment(store);
    env["QUORVANE_TICK_MS"] = "6000";
    return env;
}

// Waits until the agent has passed its handshake and its lease names it.
bool holdsTheLease(Process& agent, TerminalStore& store)
{
    if (!agent.waitForLine("---------state: ", 60s))
        return false;
    qv::db::Connection erp = store.erp.connect();
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(50ms))
        if (scalar(erp, "SELECT COUNT(*) FROM QUORVANE_LEASE WHERE HOLDER <> ''") != "0")
            return true;
    return false;
}

bool said(const Process& agent, const std::string& text)
{
    return joined(agent.lines()).find(text) != std::string::npos;
}

} // namespace

// One agent alone with a lease of 10 s and two statements of about 15 s each (a done marking
// on a terminal and a sale's header in the ERP database, both slowed by a trigger): the lease
// is renewed meanwhile, so neither is cut and the run goes through, its day posted. A second
// agent started during the first statement sees the lease renewed and ends with status 6.
// The next run is exact as well.
TEST(RunLease, LongStatementsUnderARenewedLeaseAreNotCut)
{
    auto made = sampleStore(20);
    TerminalStore& store = *made;
    store.write("quorvane.ini", kLeaseSettings);
    const CopiedFolder second(store);
    qv::db::Connection front = store.front(1);
    qv::db::Connection erp = store.erp.connect();
    SlowTrigger frontWait(front, store.host(1) + ":POS_LOC", "LOC_MAIN", "BEFORE UPDATE",
                          "NEW.TRN_CODE = 'Y' AND OLD.TRN_CODE = '*' AND RDB$GET_CONTEXT('USER_TRANSACTION', "
                          "'SLOWED') IS NULL AND RDB$SET_CONTEXT('USER_TRANSACTION', 'SLOWED', 1) = 0");
    SlowTrigger erpWait(erp, store.erp.connectString(), "POS_MASTER", "BEFORE INSERT", "1 = 1");

    Process first(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_TRUE(frontWait.waiting(120s)) << joined(first.lines());
    {
        Process other(QUORVANE_EXECUTABLE, {}, environment(second.path));
        ASSERT_EQ(other.wait(60s), std::optional<int>(6)) << joined(other.lines());
        EXPECT_TRUE(said(other, "另一轉檔程式執行中:")) << joined(other.lines());
    }
    std::this_thread::sleep_for(15s);
    frontWait.release();
    ASSERT_TRUE(erpWait.waiting(120s)) << joined(first.lines());
    std::this_thread::sleep_for(15s);
    erpWait.release();
    ASSERT_EQ(first.wait(300s), std::optional<int>(0)) << joined(first.lines());
    EXPECT_FALSE(said(first, kTakeOverLine));
    EXPECT_TRUE(postedAll(first)) << summaryOf(first);
    qv::test::expectBackMirrorsFronts(store);
    EXPECT_EQ(store.runState(), "0");

    Process next(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_EQ(next.wait(120s), std::optional<int>(0)) << joined(next.lines());
    EXPECT_FALSE(said(next, kTakeOverLine));
    qv::test::expectBackMirrorsFronts(store);
}

// The lease row held locked by another connection in the middle of a posting: the
// confirmation before the next sale fails, and so does every one tried after it until the
// lease's window closes; no sale is written after it, and the run ends as one whose lease was
// lost. Once the lock is gone the next run posts the rest.
TEST(RunLease, NoSaleIsWrittenAfterAConfirmationThatFailed)
{
    auto made = sampleStore(200);
    TerminalStore& store = *made;
    store.write("quorvane.ini", kLeaseSettings);
    qv::db::Connection erp = store.erp.connect();
    Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_TRUE(agent.waitForLine("Connected Successful..!", 300s)) << joined(agent.lines());
    std::string before;
    std::chrono::steady_clock::time_point locked;
    {
        // Read committed: an update that first waits for a renewal at work takes the row once it
        // is committed, where a snapshot's would fail and hold nothing.
        qv::test::LockHolder holder(store.erp.connectString(),
                                    "SET TRANSACTION READ COMMITTED RECORD_VERSION WAIT;\n"
                                    "UPDATE QUORVANE_LEASE SET HEARTBEAT = HEARTBEAT");
        locked = std::chrono::steady_clock::now();
        before = scalar(erp, "SELECT COUNT(*) FROM POS_MASTER");
        ASSERT_EQ(agent.wait(60s), std::optional<int>(6)) << joined(agent.lines());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - locked, 15s); // the window closed within its 10 s
    EXPECT_TRUE(said(agent, kTakeOverLine)) << joined(agent.lines());
    // A sale whose confirmation went through just before the lock may still have been written.
    const long after = std::stol(scalar(erp, "SELECT COUNT(*) FROM POS_MASTER"));
    EXPECT_LE(after - std::stol(before), 1) << "headers before the lock " << before << ", after " << after;
    EXPECT_EQ(store.runState(), "2");

    Process next(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_EQ(next.wait(300s), std::optional<int>(0)) << joined(next.lines());
    EXPECT_TRUE(postedAll(next)) << summaryOf(next);
    qv::test::expectBackMirrorsFronts(store);
    EXPECT_EQ(store.runState(), "0");
}

// The ERP server's view of time stepped forward while an agent works (its heartbeat aged in the
// row by far more than the lease's seconds): a second agent started then sees the holder renew
// its lease and ends with status 6; the holder runs to its end and posts its day.
TEST(RunLease, AHeartbeatAgedOnTheServerIsNoTakeOver)
{
    auto made = sampleStore(20);
    TerminalStore& store = *made;
    store.write("quorvane.ini", kLeaseSettings);
    const CopiedFolder second(store);
    Process first(QUORVANE_EXECUTABLE, {}, slowTicks(store));
    ASSERT_TRUE(holdsTheLease(first, store)) << joined(first.lines());
    qv::db::Connection erp = store.erp.connect();
    erp.execute("UPDATE QUORVANE_LEASE SET HEARTBEAT = DATEADD(-3600 SECOND TO HEARTBEAT)");

    Process other(QUORVANE_EXECUTABLE, {}, environment(second.path));
    ASSERT_EQ(other.wait(60s), std::optional<int>(6)) << joined(other.lines());
    EXPECT_TRUE(said(other, "另一轉檔程式執行中:")) << joined(other.lines());
    EXPECT_FALSE(said(other, "接手中斷的轉檔:")) << joined(other.lines());
    ASSERT_EQ(first.wait(300s), std::optional<int>(0)) << joined(first.lines());
    EXPECT_FALSE(said(first, kTakeOverLine));
    EXPECT_TRUE(postedAll(first)) << summaryOf(first);
    qv::test::expectBackMirrorsFronts(store);
}

// A second machine whose ERP login may use every table but the lease table: its claim fails
// (status 2), and its failed handshake leaves the run state of the agent at work alone, so
// that agent posts its day.
TEST(RunLease, ASecondMachineWithoutRightsToTheLeaseTableFailsAlone)
{
    auto made = sampleStore(20);
    TerminalStore& store = *made;
    store.write("quorvane.ini", kLeaseSettings);
    Process first(QUORVANE_EXECUTABLE, {}, slowTicks(store));
    ASSERT_TRUE(holdsTheLease(first, store)) << joined(first.lines());
    ASSERT_EQ(store.runState(), "2");

    const qv::test::ErpUser user(store.erp, {"QUORVANE_LEASE"});
    const CopiedFolder second(store);
    std::string connections = contentOf(second.path / "connections.ini");
    const std::pair<std::string, std::string> login[] = {{"User_Name=SYSDBA", "User_Name=" + user.name()},
                                                         {"Password=" + qv::test::Bed::password(),
                                                          "Password=" + user.password()}};
    for (const auto& [key, value] : login) {
        const auto at = connections.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        connections.replace(at, key.size(), value);
    }
    std::ofstream(second.path / "connections.ini") << connections;

    Process other(QUORVANE_EXECUTABLE, {}, environment(second.path));
    ASSERT_EQ(other.wait(60s), std::optional<int>(2)) << joined(other.lines());
    EXPECT_TRUE(said(other, "Timer1 Error..!")) << joined(other.lines());
    EXPECT_EQ(store.runState(), "2");
    ASSERT_EQ(first.wait(300s), std::optional<int>(0)) << joined(first.lines());
    EXPECT_TRUE(postedAll(first)) << summaryOf(first);
    qv::test::expectBackMirrorsFronts(store);
    EXPECT_EQ(store.runState(), "0");
}
