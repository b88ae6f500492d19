#pragma once

#include "base/Clock.h"

namespace qv::test {

// A clock the test moves by hand. Every wait returns at once: a sleep or a wait until a
// time moves the clock there, so the code under test runs on without sleeping. Local time
// is a fixed instant unless set.
class FakeClock : public base::Clock {
public:
    TimePoint now() const override { return now_; }
    std::tm localTime() const override { return local_; }
    void sleepFor(std::chrono::milliseconds d) const override
    {
        slept_ += d;
        now_ += d;
    }
    void waitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint t) const override
    {
        if (t > now_)
            now_ = t;
    }
    void wait(std::condition_variable&, std::unique_lock<std::mutex>&) const override {}

    void advanceTo(TimePoint t)
    {
        if (t > now_)
            now_ = t;
    }
    void advance(std::chrono::milliseconds d) { now_ += d; }
    void setLocal(int year, int month, int day, int hour, int minute, int second)
    {
        local_ = std::tm{};
        local_.tm_year = year - 1900;
        local_.tm_mon = month - 1;
        local_.tm_mday = day;
        local_.tm_hour = hour;
        local_.tm_min = minute;
        local_.tm_sec = second;
    }
    // The time spent in sleepFor since the clock was made.
    std::chrono::milliseconds slept() const { return slept_; }

private:
    mutable TimePoint now_{std::chrono::hours(1000)};
    mutable std::chrono::milliseconds slept_{0};
    std::tm local_ = [] {
        std::tm t{};
        t.tm_year = 2008 - 1900;
        t.tm_mon = 1;
        t.tm_mday = 6;
        t.tm_hour = 9;
        t.tm_min = 30;
        t.tm_sec = 15;
        return t;
    }();
};

} // namespace qv::test
