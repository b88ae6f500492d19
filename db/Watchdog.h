#pragma once

// Internal to the database layer (it includes ibase.h): the watchdog that cuts an
// attachment whose server stopped answering. No public header includes this one.

#include <ibase.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace qv::db {

// The watch over one attachment. While armed, the watchdog's thread cancels the
// attachment (fb_cancel_operation with abort: the client closes its socket, and the call
// in progress fails at once as a lost connection) when the deadline passes. Registered
// for its whole life; the attachment handle must stay valid until the watch is gone.
class Watch {
public:
    Watch(isc_db_handle handle, int seconds);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Starts the time anew: the deadline is now plus the watch's seconds.
    void arm() noexcept;
    void disarm() noexcept;
    // The watchdog has cancelled the attachment: every later call on it fails.
    bool fired() const noexcept { return fired_.load(std::memory_order_acquire); }
    int seconds() const noexcept { return seconds_; }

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

private:
    friend class Watchdog;
    static constexpr std::int64_t kDisarmed = std::numeric_limits<std::int64_t>::max();

    isc_db_handle handle_;
    int seconds_;
    int depth_ = 0;
    std::atomic<std::int64_t> deadline_{kDisarmed}; // steady clock, nanoseconds
    std::atomic<bool> fired_{false};
};

} // namespace qv::db
