/*
 * Forwards the agent's waits to the standard library and formats broken-down local time as
 * fixed-width text.
 */
#include "base/Clock.h"

#include <cstdio>
#include <thread>

namespace qv::base {

std::tm SystemClock::localTime() const
{
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm out{};
    // The reentrant form fills our own buffer, so threads asking at once do not share a result.
    localtime_r(&t, &out);
    return out;
}

void SystemClock::sleepFor(std::chrono::milliseconds d) const { std::this_thread::sleep_for(d); }

void SystemClock::waitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock, TimePoint t) const
{
    wake.wait_until(lock, t);
}

void SystemClock::wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock) const { wake.wait(lock); }

std::string stamp(const std::tm& t)
{
    char buf[32];
    // tm_year counts from 1900 and tm_mon from 0: 5 March 2024, 07:08:09, gives 20240305070809.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return buf;
}

std::string clockTime(const std::tm& t)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

} // namespace qv::base
