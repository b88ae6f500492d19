#include "AgentFixture.h"

#include "db/Error.h"
#include "db/Query.h"

#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

using namespace qv;
using namespace std::chrono_literals;
using qv::test::AgentStore;

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

std::string scalar(AgentStore& store, const std::string& sql)
{
    db::Connection c = store.erp.connect();
    db::Query q(c);
    q.add(sql);
    q.open();
    return q.eof() ? "(no row)" : q.field(0).asText();
}

// Who holds the run lease: "host/pid", "free", or "(no row)".
std::string leaseHolder(AgentStore& store)
{
    return scalar(store, "SELECT COALESCE(HOST_NAME || '/' || PROCESS_ID, 'free') FROM QUORVANE_LEASE");
}

// The lease row as the other agent's line names it: started, last heartbeat.
std::pair<std::string, std::string> leaseTimes(AgentStore& store)
{
    return {scalar(store, "SELECT STARTED FROM QUORVANE_LEASE"), scalar(store, "SELECT HEARTBEAT FROM QUORVANE_LEASE")};
}

// This test process as an agent on the store names itself.
std::string self()
{
    return app::LeaseIdentity::ofThisProcess().host + "/" + std::to_string(::getpid());
}

// Another agent process on the same store, alive (it runs in this test's process, under
// another host name), renewing its lease every 500 ms. REQUIRES: the lease table exists (the
// agent's first ERP open made it).
std::unique_ptr<app::RunLease> otherAgent(AgentStore& store)
{
    auto id = app::LeaseIdentity::ofThisProcess();
    id.host = "host-b";
    auto lease = std::make_unique<app::RunLease>([&store] { return store.erp.profile(); }, id);
    lease->setSettings({2s});
    lease->claim();
    return lease;
}

} // namespace

// The run-state handshake and the whole agent run, by the state found at Timer1.
TEST(AgentRun, HandshakeByRunState)
{
    struct Case {
        const char* what;
        const char* state;  // "-" for no TRAN_STATE table at all, "" for a table without rows
        const char* fired;  // handlers that ran, in order
        bool closed;
        const char* stateAfter;
        const char* log;
        int status = 0;
    };
    const Case cases[] = {
        {"idle: claimed, a whole run, released", "0", "1234", true, "0",
         "Timer1...\n-----------------------0\n---------state: 0\nTimer2...\n前台到後台20080206093015\n"
         "Timer3...\n後台到ERP20080206093015\nTimer4...\n"},
        {"left at 2 by an earlier run: goes on without claiming", "2", "1234", true, "0",
         "Timer1...\n-----------------------0\n---------state: 2\nTimer2...\n前台到後台20080206093015\n"
         "Timer3...\n後台到ERP20080206093015\nTimer4...\n"},
        {"a manual run holds the databases: idle", "1", "1", false, "1",
         "Timer1...\n-----------------------0\n---------state: 1\n手動開啟中..!!\n"},
        {"any other state: the program ends", "5", "1", true, "0",
         "Timer1...\n-----------------------0\n---------state: 5\n"},
        // No run could ever take the store: the program ends with a status of its own.
        {"no row: nothing is written and the program ends", "", "1", true, "(none)",
         "Timer1...\n-----------------------0\n---------state: \n", 8},
        {"fresh ERP database: tables made, no row, the program ends", "-", "1", true, "(none)",
         "Timer1...\n-----------------------0\n---------state: \n", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        store.writeConfig();
        if (std::string(c.state) != "-")
            store.setRunState(c.state);
        store.makeRoster({});
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        EXPECT_EQ(store.drive(*agent), c.fired);
        EXPECT_EQ(agent->closed(), c.closed);
        EXPECT_EQ(agent->exitStatus(), c.status);
        EXPECT_EQ(store.runState(), c.stateAfter);
        EXPECT_EQ(joined(store.display.log()), c.log);
        EXPECT_EQ(agent->state().busy(), 0);
    }
}

TEST(AgentRun, BackUnreachableAtHandshakeEndsWithStatus2AndReleasesEvenAManualRun)
{
    AgentStore store;
    store.writeConfig();
    store.write("FormPosTran.ini", "[Con]\nSource=" + qv::test::Bed::host(1) + ":/nonexistent/back.fdb\n");
    store.setRunState("1");
    store.makeRoster({});
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    EXPECT_EQ(store.drive(*agent), "1");
    EXPECT_TRUE(agent->closed());
    EXPECT_EQ(agent->exitStatus(), 2);
    EXPECT_EQ(joined(store.display.log()), "Timer1...\nTimer1 Error..!\n");
    EXPECT_EQ(store.runState(), "0");
}

TEST(AgentRun, ErpUnreachableAtHandshakeIsUnguardedAndTouchesNothing)
{
    AgentStore store;
    store.prepare("0");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.write("connections.ini", "[Druvik]\nDatabase=" + qv::test::Bed::host(1) + ":/nonexistent/erp.fdb\n");
    agent->databases().SQLConnection1.close();
    store.clock.advance(std::chrono::milliseconds(6000));
    EXPECT_THROW(agent->Timer1Timer(), db::DbError);
    EXPECT_FALSE(agent->timers().next().has_value()); // nothing more happens until Go
    EXPECT_FALSE(agent->closed());
    EXPECT_EQ(store.runState(), "0");
}

TEST(AgentRun, StopKeepsTheRunFromStartingAndGoStartsItAnIntervalLater)
{
    AgentStore store;
    store.prepare("0");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    store.clock.advance(std::chrono::milliseconds(3000));
    agent->Stop1Click();
    EXPECT_EQ(store.drive(*agent), "");
    EXPECT_EQ(store.runState(), "0");
    store.clock.advance(std::chrono::minutes(5));
    const auto goAt = store.clock.now();
    agent->Go1Click();
    ASSERT_TRUE(agent->timers().next().has_value());
    EXPECT_EQ(agent->timers().next()->at - goAt, std::chrono::milliseconds(6000));
    EXPECT_EQ(store.drive(*agent), "1234");
    EXPECT_TRUE(agent->closed());
}

TEST(AgentRun, CloseIsRefusedWhileBusyAndReleasesTheStateOtherwise)
{
    AgentStore store;
    store.prepare("1");
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    agent->state().collectionBusy = 1;
    const auto logBefore = store.display.logCount();
    EXPECT_FALSE(agent->FormClose());
    EXPECT_FALSE(agent->closed());
    EXPECT_EQ(store.display.logCount(), logBefore); // silently
    EXPECT_EQ(store.runState(), "1");
    agent->state().collectionBusy = 0;
    agent->state().postingBusy = 1;
    EXPECT_FALSE(agent->FormClose());
    agent->state().postingBusy = 0;
    EXPECT_TRUE(agent->FormClose());
    EXPECT_EQ(store.runState(), "0");
}

TEST(AgentRun, FailureEscapingTheCollectionStillHandsOnToTimer3)
{
    AgentStore store;
    store.prepare("0");
    auto agent = store.makeAgent();
    agent->setParts({[&] {
                         agent->state().collectionBusy = 1;
                         throw std::runtime_error("lost");
                     },
                     {}});
    ASSERT_TRUE(agent->FormCreate());
    EXPECT_EQ(store.drive(*agent), "1234");
    EXPECT_TRUE(agent->closed());
    EXPECT_EQ(store.runState(), "0");
    EXPECT_NE(joined(store.display.log()).find("Timer2 Error..!\nTimer3...\n"), std::string::npos)
        << joined(store.display.log());
    // Reported as what it is, not as a run that went well.
    EXPECT_EQ(agent->exitStatus(), 7);
    EXPECT_TRUE(agent->state().tally.text().ends_with("; collection ended at a failure"))
        << agent->state().tally.text();
}

TEST(AgentRun, PostingRunsOnlyAtState2AndAFailureIsLoggedAndReleased)
{
    struct Case {
        const char* what;
        bool changeToManual; // someone sets '1' between Timer1 and Timer3
        bool postFails;
        bool connectFails; // the run logs "連結失敗..!!" and returns
        int posts;
        const char* failureLine;
        int status;
    };
    const Case cases[] = {
        {"posting at state 2", false, false, false, 1, nullptr, 0},
        {"state changed to 1 meanwhile: no posting", true, false, false, 0, nullptr, 0},
        {"posting fails", false, true, false, 1, "後台到ERP轉檔失敗..!!20080206093015", 7},
        {"its connections do not open", false, false, true, 1, nullptr, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        store.prepare("0");
        auto agent = store.makeAgent();
        int posts = 0;
        agent->setParts({[&] {
                             if (c.changeToManual)
                                 store.setRunState("1");
                         },
                         [&] {
                             ++posts;
                             EXPECT_EQ(agent->state().postingBusy, 1);
                             if (c.postFails)
                                 throw std::runtime_error("posting failed");
                             if (c.connectFails)
                                 agent->state().postingConnected = false;
                         }});
        ASSERT_TRUE(agent->FormCreate());
        EXPECT_EQ(store.drive(*agent), "1234");
        EXPECT_EQ(posts, c.posts);
        EXPECT_EQ(store.runState(), "0");
        EXPECT_EQ(agent->state().busy(), 0);
        const std::string log = joined(store.display.log());
        if (c.failureLine)
            EXPECT_NE(log.find(std::string(c.failureLine) + "\nTimer4...\n"), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("轉檔失敗"), std::string::npos) << log;
        EXPECT_EQ(agent->exitStatus(), c.status);
        EXPECT_EQ(agent->state().tally.text().ends_with("; posting ended at a failure"), c.status == 7);
    }
}

TEST(AgentRun, ActivityLogIsClearedAfterTimer3OnlyAbove1000Lines)
{
    for (int before : {998, 999}) {
        // Timer3 itself appends two lines: 1000 lines stay, 1001 are cleared.
        SCOPED_TRACE(before);
        AgentStore store;
        store.prepare("0");
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        store.drive(*agent, 2); // Timer1, Timer2: five lines
        for (auto i = store.display.logCount(); i < static_cast<std::size_t>(before); ++i)
            store.display.appendLog("x");
        store.drive(*agent, 1); // Timer3: two more lines
        EXPECT_EQ(store.display.logCount(), before == 998 ? 1000u : 0u);
    }
}

// Another agent's live lease ends the handshake at run state 0 or 2 with one line naming it:
// nothing is collected or posted, the run state and the lease stay as they were, and no
// timer follows. At a state that refuses the run anyway, the lease is not even looked at.
TEST(AgentRun, AnotherAgentsLiveLeaseEndsTheHandshakeTouchingNothing)
{
    struct Case {
        const char* state;
        bool held;
        const char* fired;
        bool closed;
        const char* stateAfter;
        const char* lastLine; // "" for the held line
    };
    const Case cases[] = {
        {"0", true, "1", false, "0", ""},
        {"2", true, "1", false, "2", ""},
        {"1", false, "1", false, "1", "手動開啟中..!!"},
        // Its close leaves the state to the live holder.
        {"7", false, "1", true, "7", "---------state: 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        AgentStore store;
        store.prepare(c.state);
        auto agent = store.makeAgent();
        int runs = 0;
        agent->setParts({[&] { ++runs; }, [&] { ++runs; }});
        ASSERT_TRUE(agent->FormCreate());
        auto other = otherAgent(store);
        const auto [started, heartbeat] = leaseTimes(store);
        EXPECT_EQ(store.drive(*agent), c.fired);
        EXPECT_EQ(agent->heldByOtherAgent(), c.held);
        EXPECT_EQ(agent->closed(), c.closed);
        EXPECT_FALSE(agent->timers().next().has_value());
        EXPECT_EQ(runs, 0);
        EXPECT_EQ(store.runState(), c.stateAfter);
        EXPECT_EQ(leaseHolder(store), "host-b/" + std::to_string(::getpid()));
        EXPECT_EQ(leaseTimes(store).first, started);
        const std::string expected = *c.lastLine ? std::string(c.lastLine)
                                                 : "另一轉檔程式執行中:host-b (pid " + std::to_string(::getpid()) +
                                                       ") 自" + started + "起,本次不執行..!";
        EXPECT_EQ(store.display.log().back(), expected);
        EXPECT_EQ(joined(store.display.log())
                      .find("Timer1...\n-----------------------0\n---------state: " + std::string(c.state) + "\n"),
                  0u);
    }
}

// A lease whose holder on another machine stopped renewing it is watched for the holder's own
// limit on this machine's clock, then taken over with one line naming the holder; the run
// goes on as at state 2 and its end frees the lease.
TEST(AgentRun, AStaleLeaseIsTakenOverAndTheRunsEndFreesIt)
{
    AgentStore store;
    store.prepare("2");
    auto agent = store.makeAgent();
    std::string heldDuringCollection;
    agent->setParts({[&] { heldDuringCollection = leaseHolder(store); }, {}});
    ASSERT_TRUE(agent->FormCreate());
    const std::string pid = std::to_string(::getpid());
    // Its heartbeat aged on the server's clock or not, only its silence counts.
    store.erp.exec("UPDATE OR INSERT INTO QUORVANE_LEASE (LEASE_ID, HOLDER, HOST_NAME, PROCESS_ID, MACHINE, "
                   "LEASE_SECONDS, STARTED, HEARTBEAT) VALUES (1, 'left', 'host-b', " +
                   pid + ", 'another machine', 1, CURRENT_TIMESTAMP, DATEADD(1 HOUR TO CURRENT_TIMESTAMP)) "
                         "MATCHING (LEASE_ID)");
    const auto [started, heartbeat] = leaseTimes(store);
    EXPECT_EQ(store.drive(*agent), "1234");
    EXPECT_TRUE(agent->closed());
    EXPECT_EQ(agent->exitStatus(), 0);
    EXPECT_EQ(heldDuringCollection, self());
    EXPECT_EQ(joined(store.display.log()),
              "Timer1...\n-----------------------0\n---------state: 2\n另一轉檔程式持有租約:host-b (pid " + pid +
                  ") 最後回應" + heartbeat + ",觀察1秒..\n接手中斷的轉檔:host-b (pid " + pid + ") 自" + started +
                  "起,最後回應" + heartbeat + "..!\nTimer3...\n後台到ERP20080206093015\nTimer4...\n");
    EXPECT_EQ(store.runState(), "0");
    EXPECT_EQ(leaseHolder(store), "free");
}

// The lease is held from the handshake on and freed wherever the run state is set back to 0:
// at the end of Timer3. A handshake that finds no run-state row closes the program before it
// claims anything.
TEST(AgentRun, TheLeaseIsFreedWhereTheRunStateIsReleased)
{
    struct Case {
        const char* what;
        const char* state;
        int steps; // handlers run before the lease is looked at
        const char* fired;
        bool collected;        // Timer2 ran (and found the lease held)
        const char* leaseAfter; // the lease row after the run
    };
    const Case cases[] = {
        {"a whole run: Timer3 frees it", "0", 3, "123", true, "free"},
        {"no row: the handshake closes the program, claiming nothing", "", 1, "1", false, "(no row)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        store.prepare(c.state);
        auto agent = store.makeAgent();
        std::string heldAtTimer2, heldAtTimer3;
        agent->setParts({[&] { heldAtTimer2 = leaseHolder(store); }, [&] { heldAtTimer3 = leaseHolder(store); }});
        ASSERT_TRUE(agent->FormCreate());
        EXPECT_EQ(store.drive(*agent, c.steps), c.fired);
        EXPECT_EQ(heldAtTimer2, c.collected ? self() : "");
        EXPECT_EQ(heldAtTimer3, c.collected ? self() : "");
        EXPECT_EQ(leaseHolder(store), c.leaseAfter);
        EXPECT_FALSE(agent->lease().held());
        store.drive(*agent);
        EXPECT_TRUE(agent->closed());
        EXPECT_EQ(leaseHolder(store), c.leaseAfter);
    }
}

// A run whose lease another agent took over meanwhile leaves everything to that agent: the
// step that follows confirms the lease on the server, finds it gone, collects and posts
// nothing more, says so once, leaves the run state alone and ends with status 6.
TEST(AgentRun, ARunWhoseLeaseWasTakenOverLeavesTheStoreToTheOtherAgent)
{
    AgentStore store;
    store.prepare("0");
    auto agent = store.makeAgent();
    int runs = 0;
    agent->setParts({[&] { ++runs; }, [&] { ++runs; }});
    ASSERT_TRUE(agent->FormCreate());
    EXPECT_EQ(store.drive(*agent, 1), "1");
    ASSERT_EQ(leaseHolder(store), self());
    // The holder's limit set to nothing: stale, whatever its heartbeat does.
    store.erp.exec("UPDATE QUORVANE_LEASE SET LEASE_SECONDS = 0");
    auto other = std::make_unique<app::RunLease>([&store] { return store.erp.profile(); },
                                                 app::LeaseIdentity{"host-b", ::getpid(), "another machine"});
    ASSERT_EQ(other->claim().outcome, app::RunLease::Claim::TakenOver);
    const auto logBefore = store.display.logCount();
    EXPECT_EQ(store.drive(*agent), "234");
    EXPECT_EQ(runs, 0);
    const std::vector<std::string> after(store.display.log().begin() + static_cast<long>(logBefore),
                                         store.display.log().end());
    EXPECT_EQ(joined(after),
              "轉檔已由另一轉檔程式接手,本次不再轉檔..!\nTimer3...\n後台到ERP20080206093015\nTimer4...\n");
    EXPECT_TRUE(agent->closed());
    EXPECT_EQ(agent->exitStatus(), 6);
    EXPECT_EQ(store.runState(), "2");
    EXPECT_EQ(leaseHolder(store), "host-b/" + std::to_string(::getpid()));
}

// A lease that cannot be read (its table could not be made: a procedure has its name) fails
// the handshake like any other failure in it.
TEST(AgentRun, ALeaseThatCannotBeReadFailsTheHandshake)
{
    AgentStore store;
    store.prepare("0");
    store.erp.exec("CREATE PROCEDURE QUORVANE_LEASE AS BEGIN END");
    auto agent = store.makeAgent();
    int runs = 0;
    agent->setParts({[&] { ++runs; }, [&] { ++runs; }});
    ASSERT_TRUE(agent->FormCreate());
    EXPECT_EQ(store.drive(*agent), "1");
    EXPECT_TRUE(agent->closed());
    EXPECT_EQ(agent->exitStatus(), 2);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(joined(store.display.log()), "Timer1...\n-----------------------0\n---------state: 0\nTimer1 Error..!\n");
    EXPECT_EQ(store.runState(), "0");
}

// The posting button claims the store as a timed run does: with the store free it posts
// under a lease of its own and gives it back; with another live agent's lease it logs that
// agent's line and posts nothing; within a timed run the run's lease covers it.
TEST(AgentRun, ThePostingButtonPostsUnderTheLease)
{
    struct Case {
        const char* what;
        bool otherHolds;
        int timedSteps; // handlers run before the button
        const char* holderWhilePosting; // "" when nothing posted
        const char* holderAfter;        // "self", "free" or "host-b"
    };
    const Case cases[] = {
        {"the store free", false, 0, "self", "free"},
        {"another agent at work", true, 0, "", "host-b"},
        {"within a timed run", false, 2, "self", "self"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        store.prepare("0");
        auto agent = store.makeAgent();
        std::string holderWhilePosting;
        agent->setParts({[] {}, [&] { holderWhilePosting = leaseHolder(store); }});
        ASSERT_TRUE(agent->FormCreate());
        std::unique_ptr<app::RunLease> other;
        if (c.otherHolds)
            other = otherAgent(store);
        if (c.timedSteps) {
            EXPECT_EQ(store.drive(*agent, c.timedSteps), "12");
        }
        const auto logBefore = store.display.logCount();
        agent->SpeedButton1Click();
        const std::string name = [&](const std::string& who) { return who == "self" ? self() : who; }(c.holderWhilePosting);
        EXPECT_EQ(holderWhilePosting, name);
        const std::string after = c.holderAfter;
        EXPECT_EQ(leaseHolder(store), after == "self" ? self() : after == "host-b" ? "host-b/" + std::to_string(::getpid()) : after);
        const std::vector<std::string> logged(store.display.log().begin() + static_cast<long>(logBefore),
                                              store.display.log().end());
        if (c.otherHolds) {
            ASSERT_EQ(logged.size(), 2u);
            EXPECT_EQ(logged.front().rfind("另一轉檔程式持有租約:host-b (pid ", 0), 0u) << logged.front();
            EXPECT_EQ(logged.back().rfind("另一轉檔程式執行中:host-b (pid ", 0), 0u) << logged.back();
        } else {
            EXPECT_TRUE(logged.empty()) << joined(logged);
        }
    }
}
