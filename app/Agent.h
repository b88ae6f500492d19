#pragma once

#include "base/Clock.h"
#include "base/Display.h"
#include "base/State.h"
#include "app/Settings.h"
#include "app/Timers.h"
#include "collect/CollectionCycle.h"
#include "db/Databases.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qv::app {

// The agent's handlers: start-up, the four timers with the run-state handshake, the close
// handler, the tray commands and the posting button. One handler runs at a time, on the
// agent thread (AgentLoop), and each runs to its end. A failure the handlers guard is
// logged; any other failure leaves the handler to its caller (the loop reports it).
class Agent {
public:
    struct Parts {
        // The collection cycle over the roster (Timer2's work between its first and last step).
        std::function<void()> collect;
        // One posting run (Timer3's guarded part, and the posting button).
        std::function<void()> post;
    };

    Agent(std::filesystem::path folder, std::vector<std::string> arguments, const base::Clock& clock, base::Display& display,
          std::chrono::milliseconds interval);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // The work of Timer2 and Timer3; set before the first tick.
    void setParts(Parts parts) { parts_ = std::move(parts); }

    // Start-up. False when start-up failed: the program then ends at once, silently.
    bool FormCreate();

    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Timer4Timer();
    // The close handler, for every close of the window. False when refused (busy). A
    // failure of the run-state reset reaches the caller; the window then stays open.
    bool FormClose();
    void Stop1Click() { timers_.disable(Timers::Timer1); }
    void Go1Click() { timers_.enable(Timers::Timer1); }
    void SpeedButton1Click();

    // Runs the handler of a timer that is due.
    void fire(Timers::Id id);

    bool closed() const noexcept { return closed_; }
    // True after a handshake found run state '1' (a manual run holds the databases) and
    // left it untouched; the next handshake clears it.
    bool heldByManualRun() const noexcept { return heldByManualRun_; }
    // 0 after an ordinary close, 2 after a failed handshake ("Timer1 Error..!").
    int exitStatus() const noexcept { return exitStatus_; }

    Timers& timers() noexcept { return timers_; }
    base::AgentState& state() noexcept { return state_; }
    db::Databases& databases() noexcept { return databases_; }
    base::Display& display() noexcept { return *display_; }
    const base::Clock& clock() const noexcept { return *clock_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    // What start-up read from host2pos.ini and FormPosTran.ini.
    const Settings& settings() const noexcept { return settings_; }
    // The front profile of every terminal, from those settings (filled by start-up).
    const collect::FrontProfile& frontProfile() const noexcept { return front_; }

    // The run state as a whole number: text that is not one, and no row, read as 0.
    int readRunState(std::string* text = nullptr);

private:
    // Closes the window through the close handler; a close it accepts ends the program
    // with this status.
    void closeWindow(int status = 0);
    void releaseRunState();

    std::filesystem::path folder_;
    std::vector<std::string> arguments_;
    Settings settings_;
    collect::FrontProfile front_;
    const base::Clock* clock_;
    base::Display* display_;
    db::Databases databases_;
    Timers timers_;
    base::AgentState state_;
    Parts parts_;
    bool closed_ = false;
    bool heldByManualRun_ = false;
    int exitStatus_ = 0;
};

} // namespace qv::app
