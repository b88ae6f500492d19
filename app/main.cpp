// The program entry: the window, the agent on a thread of its own, and the event loop.

#include "app/AgentLoop.h"
#include "app/CommandLine.h"
#include "app/ConfigFolder.h"
#include "app/RunMetrics.h"
#include "app/Settings.h"
#include "base/Journal.h"
#include "collect/CollectionCycle.h"
#include "collect/EchoClient.h"
#include "db/Session.h"
#include "post/LaterStages.h"
#include "post/PostingRun.h"
#include "ui/FormQuorvane.h"
#include "ui/QtMessages.h"
#include "ui/QtView.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}

// The timers' interval: 6000 ms, or QUORVANE_TICK_MS for tests and demonstrations.
std::chrono::milliseconds interval()
{
    if (const char* tick = std::getenv("QUORVANE_TICK_MS"); tick && *tick) {
        char* end = nullptr;
        const long ms = std::strtol(tick, &end, 10);
        if (end && *end == '\0' && ms > 0)
            return std::chrono::milliseconds(ms);
    }
    return std::chrono::milliseconds(6000);
}


void say(qv::base::Priority priority, const std::string& text) { qv::base::sayOnStandardError(priority, text); }
void sayError(const std::string& text) { say(qv::base::Priority::Error, text); }

bool named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// Without a display Qt's default platform aborts the program: a start without one, as under
// cron or a unit that does not name a platform, runs offscreen instead and says so.
void chooseHeadlessPlatform()
{
    if (named("DISPLAY") || named("WAYLAND_DISPLAY") || named("QT_QPA_PLATFORM"))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    say(qv::base::Priority::Info, "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset): "
                                  "the run goes on without a window or tray icon (Qt's offscreen platform)");
}

// A platform that shows nothing: no one can see a message box or reach the tray menu.
bool headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

// The whole run, every object of it gone when it returns its exit status.
int runAgent(int argc, char** argv)
{
    const auto started = std::chrono::system_clock::now();
    const auto begun = std::chrono::steady_clock::now();
    // Output whose reader went away (a closed pipe) must not end a run midway: such writes
    // fail and are dropped.
    std::signal(SIGPIPE, SIG_IGN);
    chooseHeadlessPlatform();
    qv::ui::installQtMessages();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    // Before anything touches a database: the configuration folder, held by this agent alone,
    // and an echo socket, without which every terminal would read as off.
    std::filesystem::path folder;
    std::optional<qv::app::FolderLock> lock;
    try {
        folder = qv::app::configFolder();
        lock = qv::app::FolderLock::tryAcquire(folder);
    } catch (const std::exception& e) {
        sayError(e.what());
        return qv::app::exit_status::kStartupFailed;
    }
    if (!lock) {
        say(qv::base::Priority::Warning,
            "another agent is running on the configuration folder " + folder.string() + "; this one ends");
        return qv::app::exit_status::kFolderHeld;
    }
    try {
        qv::db::setWaitLimits(qv::app::readWaitLimits(
            folder, [](const std::string& line) { say(qv::base::Priority::Warning, line); }));
    } catch (const std::exception& e) { // quorvane.ini is there and cannot be read
        sayError(std::string("start-up ended: ") + e.what());
        return qv::app::exit_status::kStartupFailed;
    }
    if (const auto problem = qv::collect::echoSocketProblem()) {
        sayError(*problem);
        // A start-up that failed still tells its monitoring so (the folder is this agent's).
        if (const auto metrics = qv::app::readMetricsPath(folder); !metrics.empty()) {
            qv::app::RunRecord record;
            record.started = started;
            record.ended = std::chrono::system_clock::now();
            record.duration = std::chrono::steady_clock::now() - begun;
            record.exitStatus = qv::app::exit_status::kStartupFailed;
            qv::app::writeRunMetrics(metrics, record, sayError);
        }
        return qv::app::exit_status::kStartupFailed;
    }

    qv::ui::TFormQuorvane form;
    qv::ui::QtView view(form);
    qv::base::Display display(view);
    qv::base::SystemClock clock;
    qv::app::Agent agent(folder, arguments, clock, display, interval());
    qv::collect::IcmpEchoClient echo;
    qv::collect::CollectionCycle cycle(agent.databases(), agent.frontProfile(), agent.state().roster,
                                       display, agent.state(), clock, echo);
    qv::post::PostingRun posting(agent.databases(), {display, clock, agent.state(), [&agent] { agent.confirmLease(); }},
                                 qv::post::laterStages());
    agent.setParts({[&cycle] { cycle.run(); }, [&posting] { posting.SpeedButton1Click(); }});

    qv::app::AgentLoop loop(agent, headless());
    using Command = qv::app::AgentLoop::Command;
    QObject::connect(&form, &qv::ui::TFormQuorvane::stopRequested, [&loop] { loop.post(Command::Stop); });
    QObject::connect(&form, &qv::ui::TFormQuorvane::goRequested, [&loop] { loop.post(Command::Go); });
    QObject::connect(&form, &qv::ui::TFormQuorvane::postRequested, [&loop] { loop.post(Command::Post); });
    QObject::connect(&form, &qv::ui::TFormQuorvane::closeRequested, [&loop] { loop.post(Command::Close); });

    // SIGTERM (and Ctrl+C) close the window as an operator's close would: through the close
    // handler, which refuses while a step works and releases the run state otherwise.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = onTerminate;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, [&loop] {
        char byte;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &byte, 1);
        loop.post(Command::Close);
    });

    std::thread agentThread([&loop] { loop.run(); });
    const int status = QApplication::exec();
    loop.quit();
    agentThread.join();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Asking for help or the version starts nothing: no window system, no folder, no
    // database.
    const qv::app::CommandLine line = qv::app::readCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.action != qv::app::CommandLine::Action::Run) {
        const std::string text =
            line.action == qv::app::CommandLine::Action::Help ? qv::app::usageText() : qv::app::versionText();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : qv::app::exit_status::kStartupFailed;
    }
    for (const std::string& warning : line.warnings)
        say(qv::base::Priority::Warning, warning);
    const int status = runAgent(argc, argv);
    // An attach given up on for want of an answer still waits in the client, whose exit
    // handlers would wait for it as long as its server stays silent: everything of the run
    // is committed or rolled back by now, so the program ends without them.
    if (qv::db::attachStillWaiting()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
