/*
 * Keeps a statement's locks held by leaving its transaction open in a child isql, fed through one
 * pipe and read through another, until release() rolls back and reaps the child.
 */
#include "LockHolder.h"

#include "TestBed.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

LockHolder::LockHolder(const std::string& database, const std::string& statement)
{
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // Without closing in[1] here, the child would keep its own input open and miss the end
        // that release() signals by closing in_.
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        // The password travels in the environment, never on the command line.
        ::setenv("ISC_USER", "SYSDBA", 1);
        ::setenv("ISC_PASSWORD", Bed::password().c_str(), 1);
        ::execlp("isql-fb", "isql-fb", "-q", database.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    // Sent in halves, so that only the query's result can contain the joined marker.
    say(statement + ";\nSELECT 'HOLDING' || 'NOW' FROM RDB$DATABASE;\n");
    // The marker comes back once the statement ran and its locks are held.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.find("HOLDINGNOW") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        char buf[512];
        if (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    // isql carries on after a failed statement and still prints the marker, so the error text has
    // to be looked for too.
    if (seen.find("HOLDINGNOW") == std::string::npos || seen.find("Statement failed") != std::string::npos) {
        // A constructor that throws gets no destructor call, so the child and the pipes are given
        // up here.
        release();
        throw std::runtime_error("the lock holder did not take its lock: " + seen);
    }
}

void LockHolder::release()
{
    if (pid_ <= 0)
        return;
    say("ROLLBACK;\nEXIT;\n");
    ::close(in_);
    int st;
    ::waitpid(pid_, &st, 0);
    ::close(out_);
    pid_ = -1;
}

void LockHolder::say(const std::string& text)
{
    [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
}

} // namespace qv::test
