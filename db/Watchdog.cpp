#include "db/Watchdog.h"

#include "db/WaitLimits.h"
#include "db/WriteGate.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <vector>

#include <time.h>

namespace qv::db {

namespace {

std::atomic<int> lockSeconds{WaitLimits{}.lockSeconds};
std::atomic<int> answerSeconds{WaitLimits{}.answerSeconds};

std::int64_t nowNanos() noexcept { return bootNow().count(); }

} // namespace

BootTime bootNow() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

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
            for (Watch* w : watches_) {
                if (w->fired_.load(std::memory_order_relaxed) ||
                    w->deadline_.load(std::memory_order_acquire) > nowNanos())
                    continue;
                // Looked at again with arming held off: the call it was armed for may have
                // come back (and a new one begun) since.
                std::lock_guard watchLock(w->mutex_);
                if (w->deadline_.load(std::memory_order_acquire) > nowNanos())
                    continue;
                // A write's window that moved on since the write began (its lease renewed)
                // moves the cut with it.
                if (w->deadlineIsCap_.load(std::memory_order_acquire) && w->followWindowLocked() &&
                    w->deadline_.load(std::memory_order_acquire) > nowNanos())
                    continue;
                w->firedAtCap_.store(w->deadlineIsCap_.load(std::memory_order_acquire), std::memory_order_release);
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

Watch::Watch(isc_db_handle handle, std::chrono::milliseconds limit)
    : handle_(handle), limit_(std::max(limit, std::chrono::milliseconds(1)))
{
    Watchdog::instance().add(this);
}

Watch::~Watch() { Watchdog::instance().remove(this); }

void Watch::arm() noexcept
{
    const std::int64_t byAnswer = nowNanos() + std::chrono::nanoseconds(limit_).count();
    std::lock_guard lock(mutex_);
    answerDeadline_ = byAnswer;
    rearmLocked();
}

void Watch::disarm() noexcept
{
    std::lock_guard lock(mutex_);
    answerDeadline_ = kNoCap;
    deadline_.store(kNoCap, std::memory_order_release);
}

void Watch::rearmLocked() noexcept
{
    if (answerDeadline_ == kNoCap)
        return; // disarmed: no call to cut
    deadlineIsCap_.store(cap_.until < answerDeadline_, std::memory_order_release);
    deadline_.store(std::min(answerDeadline_, cap_.until), std::memory_order_release);
}

bool Watch::followWindowLocked() noexcept
{
    if (!cap_.gate || !*cap_.gate)
        return false;
    const WriteWindow window = (*cap_.gate)();
    const std::int64_t until =
        (window.until + (cap_.withCommitBound ? BootTime(window.commitBound) : BootTime(0))).count();
    // A window that ended (zero) or came nearer leaves the cut where it was.
    if (window.until.count() <= 0 || until <= cap_.until)
        return false;
    cap_.until = until;
    rearmLocked();
    return true;
}

} // namespace qv::db
