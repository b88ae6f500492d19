#pragma once

// The check a connection makes before it writes. An agent writes into a store only while it
// holds the store's run lease; the lease knows until when that is, by a clock of its own, and
// the database layer asks it before every statement that may change a database and again
// before every commit, without a round trip, and once more when a write still at work reaches
// the end of the window it was given (the lease may have been renewed meanwhile).

#include <chrono>
#include <functional>
#include <string>

namespace qv::db {

// Time on the boot clock (CLOCK_BOOTTIME): it goes on while the machine is suspended, so a
// deadline on it passes during a suspension as it would while the machine runs.
using BootTime = std::chrono::nanoseconds;
BootTime bootNow() noexcept;

// How long a connection may still write.
struct WriteWindow {
    // A statement that may change the database is sent, and its commit asked for, only
    // before this instant; a statement still at work when the window ends is cut. The window
    // may move on while a write is at work (a lease renewed): the cut follows the window the
    // gate gives when the old end comes. Zero (or any instant past): nothing may be written.
    BootTime until{};
    // A commit asked for before until is cut this long after the end of the window then in
    // force: the time a sent message may still take to reach the server.
    std::chrono::milliseconds commitBound{1000};
};

// Asked on the connection's own thread before every statement that may change the database
// and before its commit, and on the watchdog's thread when a write still at work reaches the
// end of its window. Must answer at once, from any thread (no round trip, no lock held for
// long).
using WriteGate = std::function<WriteWindow()>;

// A write the gate refused, or one cut at the end of its window: the process no longer holds
// the store. A write refused before it was sent, a statement cut before its commit and a
// commit refused before it was asked for left nothing committed (the transaction was rolled
// back, or its attachment cut with the transaction open). A commit cut after it was sent has
// an outcome nobody can know: the server may have committed it before the cut reached it
// (mayHaveCommitted()).
//
// Deliberately not a std::exception: it is not a failure of a row or of a stage but the end
// of the run, so it passes through every stage's guard up to the handler that runs the step.
class WriteRefused {
public:
    WriteRefused(std::string database, std::string sql, bool mayHaveCommitted = false)
        : database_(std::move(database)), sql_(std::move(sql)), mayHaveCommitted_(mayHaveCommitted)
    {
    }
    const std::string& database() const noexcept { return database_; }
    // The statement that was refused, as the caller gave it.
    const std::string& sql() const noexcept { return sql_; }
    // The cut came while its commit was on its way: it may have been committed.
    bool mayHaveCommitted() const noexcept { return mayHaveCommitted_; }

private:
    std::string database_;
    std::string sql_;
    bool mayHaveCommitted_;
};

} // namespace qv::db
