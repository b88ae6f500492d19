#include "AgentFixture.h"

#include "db/Error.h"
#include "db/Query.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::AgentStore;

namespace {

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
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
        {"no row: the update changes nothing and the program ends", "", "1", true, "(none)",
         "Timer1...\n-----------------------0\n---------state: \n"},
        {"fresh ERP database: tables made, no row, the program ends", "-", "1", true, "(none)",
         "Timer1...\n-----------------------0\n---------state: \n"},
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
        EXPECT_EQ(agent->exitStatus(), 0);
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
}

TEST(AgentRun, PostingRunsOnlyAtState2AndAFailureIsLoggedAndReleased)
{
    struct Case {
        const char* what;
        bool changeToManual; // someone sets '1' between Timer1 and Timer3
        bool postFails;
        int posts;
        const char* failureLine;
    };
    const Case cases[] = {
        {"posting at state 2", false, false, 1, nullptr},
        {"state changed to 1 meanwhile: no posting", true, false, 0, nullptr},
        {"posting fails", false, true, 1, "後台到ERP轉檔失敗..!!20080206093015"},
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
