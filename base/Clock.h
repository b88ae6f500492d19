#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace qv::base {

// Time as the agent sees it: a steady clock for the timers, the local wall clock for
// time stamps. Tests replace it.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual std::tm localTime() const = 0;
};

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::tm localTime() const override;
};

// "yyyymmddhhnnss", as appended straight after a log message.
std::string stamp(const std::tm& t);
// "hh:nn:ss".
std::string clockTime(const std::tm& t);

} // namespace qv::base
