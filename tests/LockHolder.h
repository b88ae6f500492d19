#pragma once

// An isql session that holds the locks of one uncommitted statement, for tests of what a
// lock held by another program does to the agent.

#include <string>

#include <sys/types.h>

namespace qv::test {

class LockHolder {
public:
    // Runs statement in a transaction on database (a connection string of the test bed) and
    // returns once it ran and its locks are held. Throws std::runtime_error when it does not
    // take them within 30 s.
    LockHolder(const std::string& database, const std::string& statement);
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Rolls the statement back and ends the session.
    void release();

private:
    void say(const std::string& text);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

} // namespace qv::test
