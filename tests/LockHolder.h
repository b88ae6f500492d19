#pragma once

// Another program holding locks on a test database: an isql session whose statement stays
// uncommitted until released.

#include <string>

#include <sys/types.h>

namespace qv::test {

class LockHolder {
public:
    // Runs statement in its own transaction on database (a connect string of the test bed)
    // and returns once it ran and its locks are held. Throws std::runtime_error when the
    // statement did not run.
    LockHolder(const std::string& database, const std::string& statement);
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { release(); }

    // Rolls the statement back and ends the session.
    void release();

private:
    void say(const std::string& text);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

} // namespace qv::test
