#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>

namespace qv::base {

// Time as the agent sees it: a steady clock for the timers, the local wall clock for time
// stamps, and every wait the agent makes. Tests replace it with a clock that moves only
// when told, so nothing in them sleeps.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual std::tm localTime() const = 0;

    // Blocks the calling thread for d: a pause in which nothing else happens.
    virtual void sleepFor(std::chrono::milliseconds d) const = 0;
    // REQUIRES: lock holds the mutex that guards what wake notifies about.
    // Waits until t has come or wake is notified (spurious returns allowed); the caller
    // looks again at what it waits for. With no t, waits for wake alone.
    virtual void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint t) const = 0;
    virtual void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock) const = 0;
};

class SystemClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::tm localTime() const override;
    void sleepFor(std::chrono::milliseconds d) const override;
    void waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint t) const override;
    void wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock) const override;
};

// "yyyymmddhhnnss", as appended straight after a log message.
std::string stamp(const std::tm& t);
// "hh:nn:ss".
std::string clockTime(const std::tm& t);

} // namespace qv::base
