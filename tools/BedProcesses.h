#pragma once

// The processes of the bed's tool: programs it runs (isql-fb, the server) with an
// environment of its own, as root or as the firebird user, and the Firebird servers it
// finds by /proc.

#include <sys/types.h>

#include <string>
#include <vector>

namespace qv::sample {

// The Firebird server program the bed runs.
inline constexpr const char* kFirebirdServer = "/usr/sbin/firebird";
// The PATH of every program the tool runs.
inline constexpr const char* kCleanPath = "/usr/sbin:/usr/bin:/sbin:/bin";

// A user a program runs as: ids and supplementary groups, read before any fork.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    // The account of user name; throws BedError when there is none.
    static Account named(const std::string& name);
};

// A program to run. argv[0] is an absolute path; env is its whole environment.
struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string input;           // its standard input
    int cwd = -1;                // a folder's descriptor to start in, or -1
    const Account* as = nullptr; // the user to drop to, or nullptr: root
    int timeoutSeconds = 600;    // killed (SIGKILL) after this
};

struct Outcome {
    int status = -1;    // the exit status; -1 when killed or ended by a signal
    std::string output; // standard output and error, interleaved
};

// The absolute path of program in kCleanPath, or "" when there is none.
std::string findProgram(const std::string& program);
// Runs command to its end (or its timeout); throws BedError when it cannot be started.
Outcome run(const Command& command);
// Starts command in a session of its own, standard input /dev/null, standard output and
// error appended to output (a descriptor), and returns its pid without waiting. The
// program keeps no other descriptor of ours.
pid_t spawn(const Command& command, int output);

// The FIREBIRD root of pid when it runs kFirebirdServer, else "".
std::string serverRootOf(pid_t pid);
// Server processes whose FIREBIRD root is exactly root.
std::vector<pid_t> serverPids(const std::string& root);
// Server processes whose FIREBIRD root is an instance folder of bed (Bed::instanceOf).
std::vector<pid_t> bedPids(const std::string& bed);
// Whether pid is alive (a child of ours that ended is reaped).
bool alive(pid_t pid);
// SIGTERM to every pid, SIGKILL to those alive after stopSeconds; throws BedError naming
// what when one survives SIGKILL for 5 s.
void stopPids(const std::string& what, const std::vector<pid_t>& pids, int stopSeconds);

// Whether something accepts a TCP connection on host:port within 2 s.
bool portOpen(const std::string& host, int port);

} // namespace qv::sample
