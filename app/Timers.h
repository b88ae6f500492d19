#pragma once

#include "base/Clock.h"

#include <array>
#include <chrono>
#include <optional>

namespace qv::app {

// The window's four timers. Enabling a timer starts its interval afresh; a timer fires
// once its interval has passed since it was enabled (or since it last fired, when its
// handler left it enabled).
class Timers {
public:
    enum Id { Timer1 = 0, Timer2, Timer3, Timer4 };

    Timers(const base::Clock& clock, std::chrono::milliseconds interval) : clock_(&clock), interval_(interval) {}

    void enable(Id id) { due_[id] = clock_->now() + interval_; }
    void disable(Id id) { due_[id].reset(); }
    bool enabled(Id id) const { return due_[id].has_value(); }
    std::chrono::milliseconds interval() const { return interval_; }

    struct Due {
        Id id;
        base::Clock::TimePoint at;
    };
    // The enabled timer that fires first (the lower number when two are due together).
    std::optional<Due> next() const
    {
        std::optional<Due> best;
        for (int i = 0; i < 4; ++i)
            if (due_[i] && (!best || *due_[i] < best->at))
                best = Due{static_cast<Id>(i), *due_[i]};
        return best;
    }
    // After a handler ran: a timer it left enabled fires again one interval later.
    void rearmIfEnabled(Id id, base::Clock::TimePoint firedAt)
    {
        if (due_[id] && *due_[id] <= firedAt)
            due_[id] = firedAt + interval_;
    }

private:
    const base::Clock* clock_;
    std::chrono::milliseconds interval_;
    std::array<std::optional<base::Clock::TimePoint>, 4> due_{};
};

} // namespace qv::app
