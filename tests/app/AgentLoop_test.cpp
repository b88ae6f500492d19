#include "AgentFixture.h"

#include "app/AgentLoop.h"
#include "db/Query.h"

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

using namespace qv;
using qv::test::AgentStore;
using Step = app::AgentLoop::Step;
using Command = app::AgentLoop::Command;

namespace {

// A view that records what reaches it.
class RecordingView : public base::NullView {
public:
    void logAppended(const std::string& line) override { lines.push_back(line); }
    void failureReported(const std::string& text) override { failures.push_back(text); }
    void closeAccepted(int status) override { closedWith = status; }

    std::vector<std::string> lines;
    std::vector<std::string> failures;
    int closedWith = -1;
};

// Steps the loop until it has ended or waits for a command with nothing to do; returns the
// steps taken, one letter each (C command, T timer, W waited, I idle, E ended).
std::string stepUntilRest(app::AgentLoop& loop, int limit = 100)
{
    std::string steps;
    for (int i = 0; i < limit; ++i) {
        const Step s = loop.step();
        steps += "CTWIE"[static_cast<int>(s)];
        if (s == Step::Ended || s == Step::Idle)
            break;
    }
    return steps;
}

// Who holds the run lease: "host/pid", "free", or "(no row)".
std::string leaseHolder(AgentStore& store)
{
    db::Connection c = store.erp.connect();
    db::Query q(c);
    q.add("SELECT COALESCE(HOST_NAME || '/' || PROCESS_ID, 'free') FROM QUORVANE_LEASE");
    q.open();
    return q.eof() ? "(no row)" : q.field(0).asText();
}

} // namespace

// The real loop on the fake clock: one handler at a time, and a command given while a
// handler works is handled when that handler ends.
TEST(AgentLoop, CommandsWaitForTheStepAtWorkAndTheRunEndsItself)
{
    AgentStore store;
    store.prepare("0");
    RecordingView view;
    base::Display display(view, nullptr);
    app::Agent agent(store.folder(), {}, store.clock, display, std::chrono::milliseconds(6000));
    app::AgentLoop loop(agent);
    bool collecting = false;
    int posts = 0, postsDuringCollection = 0;
    agent.setParts({[&] {
                        collecting = true;
                        loop.post(Command::Post); // the posting button, pressed mid-collection
                        collecting = false;
                    },
                    [&] {
                        ++posts;
                        postsDuringCollection += collecting ? 1 : 0;
                    }});
    ASSERT_TRUE(loop.start());
    const auto begun = store.clock.now();
    // Timer1, Timer2, the button's run, Timer3, Timer4, each timer after a wait of its interval.
    EXPECT_EQ(stepUntilRest(loop), "WTWTCWTWTE");
    EXPECT_EQ(loop.status(), 0);
    EXPECT_EQ(postsDuringCollection, 0);
    EXPECT_EQ(posts, 2); // the button's run, then Timer3's
    EXPECT_EQ(store.clock.now() - begun, std::chrono::milliseconds(4 * 6000));
    EXPECT_EQ(store.runState(), "0");
    EXPECT_TRUE(view.failures.empty());
}

// The ERP database out of reach in Timer1: a failure no handler guards. With a display the
// report is shown and the agent stays idle, run state untouched; without one it ends with
// status 3, its report on standard error and the activity log unchanged.
TEST(AgentLoop, AnUnguardedFailureLeavesTheAgentIdleOrEndsAHeadlessOne)
{
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "with a display");
        AgentStore store;
        store.prepare("0");
        RecordingView view;
        base::Display display(view, nullptr);
        // Single-terminal mode reads no database at start-up.
        store.write("connections.ini", "[Druvik]\nDatabase=127.0.0.1:/nonexistent/erp.fdb\n");
        app::Agent agent(store.folder(), {"a"}, store.clock, display, std::chrono::milliseconds(6000));
        app::AgentLoop loop(agent, headless);
        ASSERT_TRUE(loop.start());
        EXPECT_EQ(stepUntilRest(loop), headless ? "WTE" : "WTI");
        ASSERT_EQ(view.failures.size(), 1u);
        EXPECT_NE(view.failures[0].find("/nonexistent/erp.fdb"), std::string::npos) << view.failures[0];
        EXPECT_EQ(view.lines, std::vector<std::string>{"Timer1..."});
        EXPECT_EQ(store.runState(), "0");
        if (headless) {
            EXPECT_EQ(loop.status(), 3);
        } else {
            // Go starts the handshake again; the failure repeats and the agent idles again.
            loop.post(Command::Go);
            EXPECT_EQ(stepUntilRest(loop), "CWTI");
            EXPECT_EQ(view.failures.size(), 2u);
            // Once the ERP database is back (the close gives the run state back there), the
            // operator's close (or SIGTERM) ends the run with the failure's status.
            store.writeConfig();
            loop.post(Command::Close);
            EXPECT_EQ(stepUntilRest(loop), "CE");
            EXPECT_EQ(loop.status(), app::exit_status::kUnguardedFailure);
        }
    }
}

// Run state '1': a manual run holds the databases. With a display the agent idles in the
// tray, waiting for Go; without one nobody can give that command, so it ends at once with
// status 5, the hold line logged and the run state left as it was (the folder is free for
// the next start).
TEST(AgentLoop, AManualHoldIdlesWithADisplayAndEndsAHeadlessAgent)
{
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "with a display");
        AgentStore store;
        store.prepare("1");
        RecordingView view;
        base::Display display(view, nullptr);
        app::Agent agent(store.folder(), {}, store.clock, display, std::chrono::milliseconds(6000));
        int runs = 0;
        agent.setParts({[&] { ++runs; }, [&] { ++runs; }});
        app::AgentLoop loop(agent, headless);
        ASSERT_TRUE(loop.start());
        EXPECT_EQ(stepUntilRest(loop), headless ? "WTE" : "WTI");
        EXPECT_EQ(view.lines.back(), "手動開啟中..!!");
        EXPECT_EQ(store.runState(), "1");
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(view.failures.empty());
        if (headless)
            EXPECT_EQ(loop.status(), app::exit_status::kHeldByManualRun);
        else
            EXPECT_FALSE(agent.closed());
    }
}

// The run's end: the view is told of the close, and the output gets one summary line after
// the log lines.
TEST(AgentLoop, RunEndsWithTheCloseAndASummaryLine)
{
    AgentStore store;
    store.prepare("7"); // a state that ends the program at the handshake
    RecordingView view;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    base::Display display(view, out);
    app::Agent agent(store.folder(), {}, store.clock, display, std::chrono::milliseconds(6000));
    agent.state().tally.salesPosted = 3; // as the stages count
    app::AgentLoop loop(agent);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(view.closedWith, 0);
    std::rewind(out);
    std::string written;
    for (int ch; (ch = std::fgetc(out)) != EOF;)
        written += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(written, "Timer1...\n-----------------------0\n---------state: 7\n"
                       "summary: terminals 0 reached, 0 unreachable, 0 failed; 0 rows collected, 0 held back; sales 3 posted, "
                       "0 failed, 0 skipped; side rows 0 posted, 0 held back; stages held 0; 6 s; exit status 0\n");
}

// Another agent holds the run lease: with a display or without, the run ends at once with
// status 6 (the window closes; nobody needs to see it idle), its one line logged, the run
// state and the lease left as they were.
TEST(AgentLoop, AnotherAgentsLeaseEndsTheRunWithStatus6)
{
    for (const bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "with a display");
        AgentStore store;
        store.prepare("2");
        {
            db::Databases dbs([&] { return store.erp.profile(); });
            dbs.SQLConnection1.open(); // the lease table, as any agent's first open makes it
        }
        app::RunLease other([&] { return store.erp.profile(); }, {"host-b", ::getpid(), "another machine"});
        other.setSettings({std::chrono::seconds(2)}); // renewed every 500 ms: the agent watching it sees one soon
        ASSERT_EQ(other.claim().outcome, app::RunLease::Claim::Fresh);
        RecordingView view;
        base::Display display(view, nullptr);
        app::Agent agent(store.folder(), {}, store.clock, display, std::chrono::milliseconds(6000));
        int runs = 0;
        agent.setParts({[&] { ++runs; }, [&] { ++runs; }});
        app::AgentLoop loop(agent, headless);
        EXPECT_EQ(loop.run(), app::exit_status::kHeldByOtherAgent);
        EXPECT_EQ(view.closedWith, 6);
        EXPECT_EQ(view.lines.back().rfind("另一轉檔程式執行中:host-b (pid " + std::to_string(::getpid()) + ") 自", 0),
                  0u)
            << view.lines.back();
        EXPECT_EQ(runs, 0);
        EXPECT_FALSE(agent.closed()); // not through the close handler
        EXPECT_EQ(store.runState(), "2");
        EXPECT_EQ(leaseHolder(store), "host-b/" + std::to_string(::getpid()));
        EXPECT_TRUE(view.failures.empty());
    }
}

// An agent left idle in the tray by an unguarded failure after its handshake (the ERP
// database out of reach in Timer3) does no run any more: it gives up its lease, so the next
// agent need not wait for it to go stale. The run state stays at '2', which holds no one up.
TEST(AgentLoop, AnAgentGoneIdleGivesUpItsLease)
{
    AgentStore store;
    store.prepare("0");
    RecordingView view;
    base::Display display(view, nullptr);
    app::Agent agent(store.folder(), {}, store.clock, display, std::chrono::milliseconds(6000));
    std::string heldWhileCollecting;
    agent.setParts({[&] {
                        heldWhileCollecting = leaseHolder(store);
                        store.write("connections.ini", "[Druvik]\nDatabase=127.0.0.1:/nonexistent/erp.fdb\n");
                    },
                    {}});
    app::AgentLoop loop(agent);
    ASSERT_TRUE(loop.start());
    EXPECT_EQ(stepUntilRest(loop), "WTWTWTI");
    EXPECT_EQ(view.failures.size(), 1u);
    EXPECT_EQ(heldWhileCollecting, app::LeaseIdentity::ofThisProcess().host + "/" + std::to_string(::getpid()));
    EXPECT_EQ(leaseHolder(store), "free");
    EXPECT_EQ(store.runState(), "2");
}

// How a run ended decides its status: a close (the operator's, or SIGTERM's) before the run's
// end is never 0, a failure met before it keeps its status, a posting stage held by a lock
// counts, and a store without its run-state row touches nothing.
TEST(AgentLoop, TheStatusTellsHowTheRunEnded)
{
    struct Case {
        const char* what;
        const char* state;                   // "" for no row
        int closeAfterTimer;                 // 0: no close; 1..3: a close given during that timer's work
        std::function<void(base::RunTally&)> collected, posted;
        int status;
        const char* stateAfter;
    };
    const auto nothing = [](base::RunTally&) {};
    const Case cases[] = {
        {"a whole run", "0", 0, nothing, nothing, app::exit_status::kClosed, "0"},
        {"a close before the handshake", "0", -1, nothing, nothing, app::exit_status::kStopped, "0"},
        {"a close during the collection", "0", 2, nothing, nothing, app::exit_status::kStopped, "0"},
        {"a close during the posting", "0", 3, nothing, nothing, app::exit_status::kStopped, "0"},
        {"a close after the collection ended at a failure", "0", 2,
         [](base::RunTally& t) { t.collectionEnded = true; }, nothing, app::exit_status::kStepFailed, "0"},
        {"a close after the posting ended at a failure", "0", 3, nothing,
         [](base::RunTally& t) { t.postingEnded = true; }, app::exit_status::kStepFailed, "0"},
        {"a posting stage held by a lock", "0", 0, nothing, [](base::RunTally& t) { ++t.stagesHeld; },
         app::exit_status::kStagesHeld, "0"},
        {"a held stage and a posting that failed", "0", 0, nothing,
         [](base::RunTally& t) {
             ++t.stagesHeld;
             t.postingEnded = true;
         },
         app::exit_status::kStepFailed, "0"},
        {"a held stage and a close during the posting", "0", 3, nothing,
         [](base::RunTally& t) { ++t.stagesHeld; }, app::exit_status::kStopped, "0"},
        {"no run-state row", "", 0, nothing, nothing, app::exit_status::kNoRunStateRow, "(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        store.prepare(c.state);
        RecordingView view;
        base::Display display(view, nullptr);
        app::Agent agent(store.folder(), {}, store.clock, display, std::chrono::milliseconds(6000));
        app::AgentLoop loop(agent, true);
        int parts = 0;
        agent.setParts({[&] {
                            ++parts;
                            c.collected(agent.state().tally);
                            if (c.closeAfterTimer == 2)
                                loop.post(Command::Close);
                        },
                        [&] {
                            ++parts;
                            c.posted(agent.state().tally);
                            if (c.closeAfterTimer == 3)
                                loop.post(Command::Close);
                        }});
        if (c.closeAfterTimer < 0)
            loop.post(Command::Close);
        EXPECT_EQ(loop.run(), c.status);
        EXPECT_EQ(view.closedWith, c.status);
        EXPECT_EQ(store.runState(), c.stateAfter);
        if (std::string(c.state).empty()) {
            EXPECT_EQ(parts, 0);
        }
        EXPECT_TRUE(view.failures.empty());
    }
}
