#pragma once

// The check a connection makes before it writes. An agent writes into a store only while it
// holds the store's run lease; the lease knows until when that is, by a clock of its own, and
// the database layer asks it before every statement that may change a database and again
// before every commit, without a round trip.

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
    // A statement that may change the database is sent, and its transaction committed, only
    // before this instant; a statement still at work then is cut (its lock wait and its
    // answer time end there). Zero (or any instant past): nothing may be written.
    BootTime until{};
    // A commit begun before until is cut after this long: the time a sent message may still
    // take to reach the server.
    std::chrono::milliseconds commitBound{1000};
};

// Asked on the connection's own thread, before every statement that may change the database
// and before its commit. Must answer at once (no round trip, no lock held for long).
using WriteGate = std::function<WriteWindow()>;

// A write the gate refused, or one cut at the end of its window: the process no longer holds
// the store. Nothing of the statement is committed (its transaction was rolled back, or its
// attachment cut before the commit could be asked for).
//
// Deliberately not a std::exception: it is not a failure of a row or of a stage but the end
// of the run, so it passes through every stage's guard up to the handler that runs the step.
class WriteRefused {
public:
    WriteRefused(std::string database, std::string sql) : database_(std::move(database)), sql_(std::move(sql)) {}
    const std::string& database() const noexcept { return database_; }
    // The statement that was refused, as the caller gave it.
    const std::string& sql() const noexcept { return sql_; }

private:
    std::string database_;
    std::string sql_;
};

} // namespace qv::db
