/*
 * Starts a program with its standard output on a pipe and collects that output as lines. Nothing
 * reads in the background: the pipe is drained only inside waitForLine() and wait(), both through
 * readSome(). Once wait() has reaped the child, the stored status keeps the destructor and
 * signal() from touching a pid the system may have given to another process.
 */
#include "Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::test {

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& env, const std::vector<std::string>& unset)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The child starts with no signal blocked or ignored, whatever this process did.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // exec resets handlers but keeps ignored signals ignored, and it keeps the mask, so both
        // must be restored before it.
        for (int sig : {SIGTERM, SIGINT, SIGPIPE, SIGHUP})
            ::signal(sig, SIG_DFL);
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        // Runs after the additions, so a name given in both env and unset ends up absent.
        for (const auto& name : unset)
            ::unsetenv(name.c_str());
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    out_ = pipefd[0];
}

Process::~Process()
{
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

// True means bytes arrived, not that a line is complete: reading "ab\ncd" stores the line "ab" and
// leaves "cd" in partial_. Text after the last newline never reaches lines_.
bool Process::readSome(std::chrono::milliseconds timeout)
{
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0)
        return false;
    partial_.append(buf, static_cast<std::size_t>(n));
    for (auto pos = partial_.find('\n'); pos != std::string::npos; pos = partial_.find('\n')) {
        lines_.push_back(partial_.substr(0, pos));
        partial_.erase(0, pos + 1);
    }
    return true;
}

bool Process::waitForLine(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts at the first line ever read, so a line that an earlier call took in also matches.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked)
            if (lines_[checked].find(text) != std::string::npos)
                return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readSome(left))
            return false;
    }
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout)
{
    if (status_)
        return status_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Reading while waiting keeps the child from blocking on a full pipe and so never exiting.
        if (!readSome(std::chrono::milliseconds(50)))
            ::usleep(10000); // the output may have ended before the process
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Takes what the child wrote just before it ended, so lines() holds it when this
            // returns.
            while (readSome(std::chrono::milliseconds(0))) {
            }
            // An exit with 3 gives 3; death by SIGKILL gives -9.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            return status_;
        }
    }
    return std::nullopt;
}

void Process::signal(int sig)
{
    if (!status_ && pid_ > 0)
        ::kill(pid_, sig);
}

} // namespace qv::test
