#include "app/AgentLoop.h"

#include "db/CodePage.h"

#include <exception>

namespace qv::app {

void AgentLoop::post(Command command)
{
    {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    wake_.notify_one();
}

void AgentLoop::quit()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
}

template <typename F>
void AgentLoop::guarded(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        agent_.display().reportFailure(db::toDisplayText(e.what()));
    }
}

void AgentLoop::handle(Command command)
{
    switch (command) {
    case Command::Stop: agent_.Stop1Click(); break;
    case Command::Go: agent_.Go1Click(); break;
    case Command::Post: guarded([this] { agent_.SpeedButton1Click(); }); break;
    case Command::Close: guarded([this] { agent_.FormClose(); }); break;
    }
}

int AgentLoop::run()
{
    bool started = false;
    try {
        started = agent_.FormCreate();
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        agent_.display().closeAccepted(1);
        return 1;
    }
    while (!agent_.closed()) {
        std::unique_lock lock(mutex_);
        if (quit_)
            return agent_.exitStatus();
        if (!commands_.empty()) {
            const Command c = commands_.front();
            commands_.pop_front();
            lock.unlock();
            handle(c);
            continue;
        }
        const auto next = agent_.timers().next();
        if (!next) {
            wake_.wait(lock);
            continue;
        }
        if (agent_.clock().now() < next->at) {
            // The steady clock of the agent is the system's, so this waits the interval out.
            wake_.wait_until(lock, next->at);
            continue;
        }
        lock.unlock();
        const auto firedAt = agent_.clock().now();
        guarded([this, id = next->id] { agent_.fire(id); });
        agent_.timers().rearmIfEnabled(next->id, firedAt);
    }
    agent_.display().closeAccepted(agent_.exitStatus());
    return agent_.exitStatus();
}

} // namespace qv::app
