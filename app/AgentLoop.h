#pragma once

#include "app/Agent.h"
#include "app/ExitStatus.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qv::app {

// Runs the agent: start-up, then the timers and the operator's commands, one handler at a
// time, until the window closes. Commands may be given from any thread; one given while a
// handler works is handled when that handler ends. All waiting goes through the agent's
// clock, so a test drives the real loop on a fake clock, step by step.
class AgentLoop {
public:
    enum class Command { Stop, Go, Post, Close };

    // What one step did.
    enum class Step {
        Command, // handled one command
        Timer,   // ran the handler of a timer that was due
        Waited,  // waited for the next timer (or was woken by a command)
        Idle,    // no timer enabled and no command: waited for a command
        Ended,   // the run is over: the window closed, quit() was called, or an unguarded
                 // failure or a manual run's hold ended a headless agent, or another
                 // agent's lease ended the run
    };

    // A headless agent (no one can see a message box or use the tray) ends with status 3
    // at an unguarded failure instead of staying idle, and with status 5 when the handshake
    // finds a manual run holding the databases (it waits for no tray command then, and
    // leaves the run state as it found it). Any agent, with a display or without, ends with
    // status 6 when the handshake finds another live agent's run lease (the run state and
    // the lease untouched). An agent gone idle (no timer enabled) gives up its run lease.
    explicit AgentLoop(Agent& agent, bool headless = false) : agent_(agent), headless_(headless) {}

    void post(Command command);
    // Ends run() at the next turn without closing the window (the program is going away).
    void quit();

    // Start-up. False when it failed: the run is then over with status 1.
    bool start();
    // One turn of the loop. REQUIRES: start() returned true.
    Step step();
    // The exit status of a run that has ended (app/ExitStatus.h): start-up failed, an
    // unguarded failure of a headless agent, a manual run that held a headless agent, another
    // agent that held the run lease, else the agent's status at close.
    int status() const noexcept { return status_; }

    // start(), then step() until the run has ended; writes the run's summary line (what it
    // collected and posted, how long it took, its exit status) after a start-up that
    // succeeded, then the metrics file when quorvane.ini names one (after a failed start-up
    // too), tells the view of the close (unless quit() ended it) and returns the exit status.
    int run();

private:
    // Runs one handler; a failure it does not guard is reported as the toolkit's default
    // error report would show it, and the handler simply ends (a headless agent ends).
    template <typename F>
    void guarded(F&& handler);
    void handle(Command command);

    Agent& agent_;
    bool headless_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Command> commands_;
    bool quit_ = false;
    bool failedHeadless_ = false;
    bool quitted_ = false;
    int status_ = 0;
};

} // namespace qv::app
