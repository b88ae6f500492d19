#include "db/Watchdog.h"

#include "db/WaitLimits.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::db {

namespace {

std::atomic<int> lockSeconds{WaitLimits{}.lockSeconds};
std::atomic<int> answerSeconds{WaitLimits{}.answerSeconds};

std::int64_t steadyNow() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void setWaitLimits(WaitLimits limits)
{
    lockSeconds = std::max(limits.lockSeconds, 1);
    answerSeconds = std::max(limits.answerSeconds, 1);
}

WaitLimits waitLimits() { return {lockSeconds.load(), answerSeconds.load()}; }

// One thread for every watch of the program, started with the first watch. It looks at
// the deadlines a few times a second, so a cancel comes at most that much late. The
// registry's lock is held while a cancel runs, so a watch (and its attachment) cannot go
// away under it.
class Watchdog {
public:
    static Watchdog& instance()
    {
        // Never destroyed: its thread may outlive every static object of the program.
        static Watchdog* dog = new Watchdog;
        return *dog;
    }

    void add(Watch* w)
    {
        std::lock_guard lock(mutex_);
        watches_.push_back(w);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
    }

    void remove(Watch* w)
    {
        std::lock_guard lock(mutex_);
        watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
    }

private:
    static constexpr auto kLook = std::chrono::milliseconds(200);

    [[noreturn]] void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait_for(lock, kLook);
            const std::int64_t now = steadyNow();
            for (Watch* w : watches_) {
                if (w->fired_.load(std::memory_order_relaxed) || w->deadline_.load(std::memory_order_acquire) > now)
                    continue;
                w->fired_.store(true, std::memory_order_release);
                ISC_STATUS_ARRAY st{};
                isc_db_handle handle = w->handle_;
                fb_cancel_operation(st, &handle, fb_cancel_abort);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Watch*> watches_;
    bool started_ = false;
};

Watch::Watch(isc_db_handle handle, int seconds) : handle_(handle), seconds_(std::max(seconds, 1))
{
    Watchdog::instance().add(this);
}

Watch::~Watch() { Watchdog::instance().remove(this); }

void Watch::arm() noexcept
{
    deadline_.store(steadyNow() + std::int64_t{seconds_} * 1'000'000'000, std::memory_order_release);
}

void Watch::disarm() noexcept { deadline_.store(kDisarmed, std::memory_order_release); }

} // namespace qv::db
