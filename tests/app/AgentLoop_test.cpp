#include "AgentFixture.h"

#include "app/AgentLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace qv;
using namespace std::chrono_literals;
using qv::test::AgentStore;

namespace {

// A view that records what reaches it, from the agent thread.
class RecordingView : public base::NullView {
public:
    void logAppended(const std::string& line) override
    {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    void failureReported(const std::string& text) override
    {
        std::lock_guard lock(mutex);
        failures.push_back(text);
    }
    void closeAccepted(int status) override { closedWith = status; }

    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::string> failures;
    std::atomic<int> closedWith{-1};
};

} // namespace

// The loop runs one handler at a time on its thread; a command given while a handler works
// is handled when that handler ends.
TEST(AgentLoop, CommandsWaitForTheStepAtWorkAndTheRunEndsItself)
{
    AgentStore store;
    store.prepare("0");
    RecordingView view;
    base::Display display(view, nullptr);
    base::SystemClock clock;
    app::Agent agent(store.folder(), {}, clock, display, 50ms);
    std::atomic<bool> collecting{false};
    std::atomic<int> postsDuringCollection{0};
    std::atomic<int> posts{0};
    agent.setParts({[&] {
                        collecting = true;
                        std::this_thread::sleep_for(400ms);
                        collecting = false;
                    },
                    [&] {
                        ++posts;
                        if (collecting)
                            ++postsDuringCollection;
                    }});
    app::AgentLoop loop(agent);
    std::thread runner([&] { EXPECT_EQ(loop.run(), 0); });
    while (!collecting)
        std::this_thread::sleep_for(5ms);
    loop.post(app::AgentLoop::Command::Post); // the posting button, pressed mid-collection
    runner.join();
    EXPECT_EQ(view.closedWith, 0);
    EXPECT_EQ(postsDuringCollection, 0);
    EXPECT_EQ(posts, 2); // the button's run, then Timer3's
    EXPECT_EQ(store.runState(), "0");
    EXPECT_TRUE(view.failures.empty());
}

TEST(AgentLoop, AnUnguardedFailureIsReportedAndTheAgentStaysIdle)
{
    AgentStore store;
    store.prepare("0");
    RecordingView view;
    base::Display display(view, nullptr);
    base::SystemClock clock;
    // Single-terminal mode reads no database at start-up; the ERP database is out of reach,
    // so Timer1 fails where it is not guarded.
    store.write("connections.ini", "[Druvik]\nDatabase=127.0.0.1:/nonexistent/erp.fdb\n");
    app::Agent agent(store.folder(), {"a"}, clock, display, 50ms);
    app::AgentLoop loop(agent);
    std::thread runner([&] { loop.run(); });
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(view.mutex);
            if (!view.failures.empty())
                break;
        }
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(200ms); // no further timer fires
    loop.quit();
    runner.join();
    std::lock_guard lock(view.mutex);
    ASSERT_EQ(view.failures.size(), 1u);
    EXPECT_NE(view.failures[0].find("/nonexistent/erp.fdb"), std::string::npos) << view.failures[0];
    EXPECT_EQ(view.lines, std::vector<std::string>{"Timer1..."});
    EXPECT_EQ(view.closedWith, -1);
    EXPECT_EQ(store.runState(), "0");
}
