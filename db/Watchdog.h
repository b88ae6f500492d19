#pragma once

// Internal to the database layer (it includes ibase.h): the watchdog that cuts an
// attachment whose server stopped answering, or whose writes ran past their window. No public
// header includes this one.

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

namespace qv::db {

// The watch over one attachment. While armed, the watchdog's thread cancels the attachment
// (fb_cancel_operation with abort: the client closes its socket, and the call in progress
// fails at once as a lost connection) when the deadline passes. Deadlines are on the boot
// clock, so time the machine spent suspended counts. Registered for its whole life; the
// attachment handle must stay valid until the watch is gone.
//
// A cancel only ever reaches a call that is still armed: the watchdog looks at the deadline
// again, under the watch's lock, right before it cancels, and disarming takes the same lock.
// A call that came back at its deadline may still have been cut after its answer arrived: its
// result stands, and cut() tells the owner to attach afresh for the next call.
class Watch {
public:
    Watch(isc_db_handle handle, std::chrono::milliseconds limit);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Starts the time anew: the deadline is now plus the watch's limit, or the cap when that
    // comes first.
    void arm() noexcept;
    void disarm() noexcept;
    // The watchdog has cancelled the attachment: every later call on it fails.
    bool cut() const noexcept { return fired_.load(std::memory_order_acquire); }
    // It was cut at a cap (the end of a write window), not for want of an answer.
    bool cutAtCap() const noexcept { return cut() && firedAtCap_.load(std::memory_order_acquire); }
    std::chrono::milliseconds limit() const noexcept { return limit_; }

    // Armed for the life of the scope; a scope inside another starts the time anew and
    // leaves the watch armed for the outer one. Used by the attachment's own thread only.
    class Armed {
    public:
        explicit Armed(Watch& watch) noexcept : watch_(watch)
        {
            ++watch_.depth_;
            watch_.arm();
        }
        ~Armed()
        {
            if (--watch_.depth_ == 0)
                watch_.disarm();
        }
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;

    private:
        Watch& watch_;
    };

    // For the life of the scope, no deadline of the watch lies after until (boot clock,
    // nanoseconds); scopes inside it can only bring it nearer. Used by the attachment's own
    // thread only.
    class Capped {
    public:
        Capped(Watch& watch, std::int64_t until) noexcept : watch_(watch), previous_(watch.cap_)
        {
            watch_.cap_ = std::min(previous_, until);
            if (watch_.depth_ > 0)
                watch_.arm();
        }
        ~Capped() { watch_.cap_ = previous_; }
        Capped(const Capped&) = delete;
        Capped& operator=(const Capped&) = delete;

    private:
        Watch& watch_;
        std::int64_t previous_;
    };

    // No cap: the answer limit alone decides.
    static constexpr std::int64_t kNoCap = std::numeric_limits<std::int64_t>::max();

private:
    friend class Watchdog;

    isc_db_handle handle_;
    std::chrono::milliseconds limit_;
    int depth_ = 0;
    std::int64_t cap_ = kNoCap; // the attachment's thread only
    std::mutex mutex_;          // between arming and a cancel
    std::atomic<std::int64_t> deadline_{kNoCap};
    std::atomic<bool> deadlineIsCap_{false};
    std::atomic<bool> fired_{false};
    std::atomic<bool> firedAtCap_{false};
};

} // namespace qv::db
