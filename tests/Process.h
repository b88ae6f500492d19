#pragma once

// Runs the agent executable as a child process for whole-program tests: environment,
// standard output line by line, signals, exit status, all bounded in time.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

class Process {
public:
    // Starts program with the arguments; env entries are added to (or replace) the
    // environment, and the variables named in unset are removed from it. Standard error goes
    // to this process's standard error.
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& env, const std::vector<std::string>& unset = {});
    ~Process(); // kills the child if it still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Waits until a line containing text has been read; false at the time-out or when the
    // output ends first.
    bool waitForLine(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the exit; the exit status, -signal when killed, nullopt at the time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig);
    const std::vector<std::string>& lines() const { return lines_; }

private:
    bool readSome(std::chrono::milliseconds timeout);

    int pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::optional<int> status_;
};

} // namespace qv::test
