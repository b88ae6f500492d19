#include "app/AgentLoop.h"

#include "app/RunMetrics.h"
#include "app/Settings.h"

#include "db/CodePage.h"
#include "db/Error.h"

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

namespace {

// Where the journal takes priorities, the summary of a run that failed shows with -p err,
// of one that did not go through or left work to the next run without a failure (another
// agent, a manual run, a stop, a held stage) with -p warning.
base::Priority summaryPriority(int status)
{
    switch (status) {
    case exit_status::kClosed: return base::Priority::Info;
    case exit_status::kFolderHeld:
    case exit_status::kHeldByManualRun:
    case exit_status::kHeldByOtherAgent:
    case exit_status::kStopped:
    case exit_status::kStagesHeld: return base::Priority::Warning;
    default: return base::Priority::Error;
    }
}

} // namespace

template <typename F>
void AgentLoop::guarded(F&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        agent_.display().reportFailure(db::toDisplayText(db::diagnosticText(e)));
        agent_.noteUnguardedFailure();
        // Without a display nobody sees the report or can end the idle agent: it ends.
        if (headless_)
            failedHeadless_ = true;
    }
}

void AgentLoop::handle(Command command)
{
    switch (command) {
    case Command::Stop: agent_.Stop1Click(); break;
    case Command::Go: agent_.Go1Click(); break;
    case Command::Post: guarded([this] { agent_.SpeedButton1Click(); }); break;
    case Command::Close: guarded([this] { agent_.closeRequested(); }); break;
    }
}

bool AgentLoop::start()
{
    bool started = false;
    try {
        started = agent_.FormCreate();
    } catch (const std::exception&) {
        started = false;
    }
    if (!started)
        status_ = exit_status::kStartupFailed;
    return started;
}

AgentLoop::Step AgentLoop::step()
{
    if (failedHeadless_) {
        status_ = exit_status::kUnguardedFailure;
        return Step::Ended;
    }
    if (headless_ && agent_.heldByManualRun()) {
        // Nobody can give the tray command the hold waits for: end, state untouched.
        status_ = exit_status::kHeldByManualRun;
        return Step::Ended;
    }
    if (agent_.heldByOtherAgent()) {
        // Not through the close handler: the run state and the lease are the other's.
        status_ = exit_status::kHeldByOtherAgent;
        return Step::Ended;
    }
    if (agent_.closed()) {
        status_ = agent_.exitStatus();
        return Step::Ended;
    }
    if (!agent_.timers().next())
        agent_.releaseLease(); // idle: no run is at work, so none holds the store
    std::unique_lock lock(mutex_);
    if (quit_) {
        quitted_ = true;
        status_ = agent_.exitStatus();
        return Step::Ended;
    }
    if (!commands_.empty()) {
        const Command c = commands_.front();
        commands_.pop_front();
        lock.unlock();
        handle(c);
        return Step::Command;
    }
    const base::Clock& clock = agent_.clock();
    const auto next = agent_.timers().next();
    if (!next) {
        clock.wait(wake_, lock);
        return Step::Idle;
    }
    if (clock.now() < next->at) {
        clock.waitUntil(wake_, lock, next->at);
        return Step::Waited;
    }
    lock.unlock();
    const auto firedAt = clock.now();
    guarded([this, id = next->id] { agent_.fire(id); });
    agent_.timers().rearmIfEnabled(next->id, firedAt);
    return Step::Timer;
}

int AgentLoop::run()
{
    const auto begun = agent_.clock().now();
    RunRecord record;
    record.started = std::chrono::system_clock::now();
    const std::filesystem::path metrics = readMetricsPath(agent_.folder());
    record.startedUp = start();
    if (record.startedUp) {
        while (step() != Step::Ended) {
        }
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(agent_.clock().now() - begun).count();
        agent_.display().summarize(agent_.state().tally.text() + "; " + std::to_string(seconds) + " s; exit status " +
                                   std::to_string(status_),
                                   summaryPriority(status_));
    }
    if (!metrics.empty()) {
        record.ended = std::chrono::system_clock::now();
        record.duration = agent_.clock().now() - begun;
        record.exitStatus = status_;
        record.throughCycle = agent_.wentThroughCycle();
        record.tally = agent_.state().tally;
        record.roster = agent_.state().roster;
        writeRunMetrics(metrics, record, [this](const std::string& line) { agent_.display().diagnose(line); });
    }
    if (!quitted_)
        agent_.display().closeAccepted(status_);
    return status_;
}

} // namespace qv::app
