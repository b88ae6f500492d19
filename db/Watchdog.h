#pragma once

// Internal to the database layer (it includes ibase.h): the watchdog that cuts an
// attachment whose server stopped answering, or whose writes ran past their window. No public
// header includes this one.

#include "db/WriteGate.h"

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

    // A cap as a Capped scope set it.
    struct Cap {
        std::int64_t until;
        const WriteGate* gate;
        bool withCommitBound;
    };

    // A write's cap: the end of its window. For the life of the scope the watch cuts its
    // call at until, or, with a gate, at the end of the window that gate gives when until
    // comes: the watchdog asks the gate again then, and a window that moved on (a lease
    // renewed while the call works) moves the cut with it. withCommitBound: the cut comes the
    // window's commit bound after its end (a commit). The scope replaces any cap outside it
    // and gives it back at its end; the gate must outlive the scope. Used by the attachment's
    // own thread only.
    class Capped {
    public:
        Capped(Watch& watch, std::int64_t until, const WriteGate* gate = nullptr, bool withCommitBound = false) noexcept
            : watch_(watch)
        {
            std::lock_guard lock(watch_.mutex_);
            previous_ = watch_.cap_;
            watch_.cap_ = Cap{until, gate, withCommitBound};
            watch_.rearmLocked();
        }
        ~Capped()
        {
            std::lock_guard lock(watch_.mutex_);
            watch_.cap_ = previous_;
            watch_.rearmLocked();
        }
        Capped(const Capped&) = delete;
        Capped& operator=(const Capped&) = delete;

    private:
        Watch& watch_;
        Cap previous_{};
    };

    // No cap: the answer limit alone decides.
    static constexpr std::int64_t kNoCap = std::numeric_limits<std::int64_t>::max();

private:
    friend class Watchdog;

    // Sets the deadline from the answer deadline and the cap, as arm() leaves it. REQUIRES:
    // mutex_ held.
    void rearmLocked() noexcept;
    // The cap's instant moved to the end of its gate's window as the gate gives it now, when
    // that is later (the watchdog's thread, when the cap has come). Returns whether it moved.
    // REQUIRES: mutex_ held.
    bool followWindowLocked() noexcept;

    isc_db_handle handle_;
    std::chrono::milliseconds limit_;
    int depth_ = 0; // the attachment's thread only
    std::mutex mutex_; // between the attachment's thread and the watchdog's
    Cap cap_{kNoCap, nullptr, false};      // guarded by mutex_
    std::int64_t answerDeadline_ = kNoCap; // guarded by mutex_; kNoCap while disarmed
    std::atomic<std::int64_t> deadline_{kNoCap};
    std::atomic<bool> deadlineIsCap_{false};
    std::atomic<bool> fired_{false};
    std::atomic<bool> firedAtCap_{false};
};

} // namespace qv::db
