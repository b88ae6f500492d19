#pragma once

#include "base/Clock.h"

namespace qv::test {

// A clock the test moves by hand. Local time is a fixed day unless set.
class FakeClock : public base::Clock {
public:
    TimePoint now() const override { return now_; }
    std::tm localTime() const override { return local_; }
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

private:
    TimePoint now_{std::chrono::hours(1000)};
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
