#pragma once

#include "app/Agent.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qv::app {

// Runs the agent on the calling thread: start-up, then the timers and the operator's
// commands, one handler at a time, until the window closes. Commands may be given from
// any thread; one given while a handler works is handled when that handler ends.
class AgentLoop {
public:
    enum class Command { Stop, Go, Post, Close };

    explicit AgentLoop(Agent& agent) : agent_(agent) {}

    void post(Command command);
    // Ends run() at the next turn without closing the window (the program is going away).
    void quit();

    // Returns the exit status: 1 when start-up failed, else the agent's status at close.
    // The view is told of the close (closeAccepted) before this returns.
    int run();

private:
    // Runs one handler; a failure it does not guard is reported as the toolkit's
    // default error report would show it, and the handler simply ends.
    template <typename F>
    void guarded(F&& handler);
    void handle(Command command);

    Agent& agent_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    bool quit_ = false;
};

} // namespace qv::app
