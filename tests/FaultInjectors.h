#pragma once

// Peers that misbehave on purpose, for the tests: a transaction that holds a lock, a server
// stopped in its tracks, a network path that can be cut or that falls silent after the first
// answer.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include <sys/types.h>

namespace qv::test {

// An isql session that holds the locks of one uncommitted statement until released.
class LockHolder {
public:
    // Runs statement on database (a connect string of the test bed) and returns once its
    // locks are held. Throws std::runtime_error when they could not be taken.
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

// Stops the server of one instance of the test bed (SIGSTOP: its sockets stay open, nothing
// answers) until thawed or destroyed.
class FrozenServer {
public:
    // Throws std::runtime_error when the instance's server cannot be stopped.
    explicit FrozenServer(int instance);
    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

    void thaw();

private:
    pid_t pid_ = -1;
};

// A network path to a server of the test bed that the test can cut: listens on host at the
// bed's port and relays every connection to the server at target (same port). Once cut, it
// passes nothing more either way and answers no new connection, while every socket stays open:
// to its clients the server went silent.
//
// With Answers::FirstOnly it passes only the first answer of each connection from the start:
// a client past the first exchange of its connect waits on it for ever, and only the client's
// own bound ends the attach.
class CuttableRelay {
public:
    enum class Answers { All, FirstOnly };

    CuttableRelay(const std::string& host, const std::string& target, Answers answers = Answers::All);
    ~CuttableRelay();
    CuttableRelay(const CuttableRelay&) = delete;
    CuttableRelay& operator=(const CuttableRelay&) = delete;

    void cut() { cut_ = true; }

private:
    void serve();

    std::string target_;
    Answers answers_;
    std::uint16_t port_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};

} // namespace qv::test
