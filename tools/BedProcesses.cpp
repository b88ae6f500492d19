/*
 * Starts programs as child processes, and finds, stops and probes the bed's Firebird servers. run
 * and spawn both fork and go through become in the child; run collects the output until its end or
 * a deadline, while spawn returns the pid at once. Servers are not remembered: serverPids and
 * bedPids scan /proc at each call and recognise them through serverRootOf. Such pids can go to
 * stopPids, which asks alive whether they are gone.
 */
#include "tools/BedProcesses.h"

#include "tools/Bed.h"
#include "tools/BedFolders.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace qv::sample {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr int kKillSeconds = 5; // how long a SIGKILLed server may take to go

// argv or envp for execve: pointers into strings that outlive the exec.
std::vector<char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    // Taken by reference, since a pointer into a copy would dangle after its round. Callers build
    // the list before the fork, so the child need not allocate.
    for (const std::string& s : strings)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// In the child: drops to the command's user, starts in its folder, wires 0, 1 and 2,
// closes everything else and runs the program. Never returns.
[[noreturn]] void become(const Command& command, char* const* argv, char* const* envp, int in, int out)
{
    // Output and errors share one descriptor. On failure _exit skips the exit handlers and
    // buffered output that the child inherited from its parent.
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        ::_exit(127);
    // Done before the change of user, as the starting user may enter folders that the command's
    // user may not.
    if (command.cwd >= 0 && ::fchdir(command.cwd) != 0)
        ::_exit(127);
    if (command.as) {
        const Account& a = *command.as;
        // setuid comes last, because it gives up root's right to change the groups.
        if (::setgroups(a.groups.size(), a.groups.data()) != 0 || ::setgid(a.gid) != 0 || ::setuid(a.uid) != 0)
            ::_exit(127);
    }
    ::close_range(3, ~0U, 0);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// A descriptor whose reading gives text (a memory file, so no pipe can fill up).
int inputOf(const std::string& text)
{
    const int fd = ::memfd_create("input", MFD_CLOEXEC);
    if (fd < 0)
        throw BedError(std::string("could not make an input file: ") + std::strerror(errno));
    // Writing leaves the offset at the end, and the child shares that offset, so without the
    // rewind it would read nothing.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        throw BedError(std::string("could not write an input file: ") + std::strerror(errno));
    }
    return fd;
}

std::vector<pid_t> processIds()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // "1234" is kept; "self" converts to 0 and is skipped.
        if (pid > 0 && *end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

} // namespace

Account Account::named(const std::string& name)
{
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw)
        throw BedError("user " + name + " does not exist (is firebird3.0-server installed?)");
    Account a{name, pw->pw_uid, pw->pw_gid, {}};
    int count = 32;
    a.groups.resize(static_cast<size_t>(count));
    // When the array is too small, getgrouplist returns -1 and sets count to the number needed:
    // with 40 groups the first call fails, the array grows to 40 and the second call fills it. The
    // resize after the loop cuts off unused slots.
    while (::getgrouplist(name.c_str(), a.gid, a.groups.data(), &count) < 0)
        a.groups.resize(static_cast<size_t>(count));
    a.groups.resize(static_cast<size_t>(count));
    return a;
}

std::string findProgram(const std::string& program)
{
    // The folders searched are those of kCleanPath, not of the caller's PATH. The first match
    // wins, and no match gives an empty string.
    const std::string path = kCleanPath;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find(':', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string candidate = path.substr(begin, end - begin) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return "";
}

Outcome run(const Command& command)
{
    // argv must not be empty, and argv[0] must be a path, since execve searches no PATH.
    const std::vector<char*> argv = pointers(command.argv);
    const std::vector<char*> envp = pointers(command.env);
    const int in = inputOf(command.input);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in);
        throw BedError(std::string("could not make a pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        become(command, argv.data(), envp.data(), in, out[1]);
    ::close(in);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        throw BedError("could not start " + command.argv[0] + ": " + std::strerror(errno));
    }
    // The parent's write end is closed by now; left open, it would hold back the end of file that
    // ends the loop.
    Outcome outcome;
    const auto deadline = Clock::now() + std::chrono::seconds(command.timeoutSeconds);
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // An interrupted poll leaves revents at 0, so the loop goes round again and looks at the
        // deadline.
        if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR)
            break;
        if (p.revents == 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit status 3 gives 3; a passed deadline or a death by signal gives -1. A program that could
    // not be executed gives 127, from become.
    outcome.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

pid_t spawn(const Command& command, int output)
{
    const std::vector<char*> argv = pointers(command.argv);
    const std::vector<char*> envp = pointers(command.env);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw BedError(std::string("could not open /dev/null: ") + std::strerror(errno));
    const pid_t pid = ::fork();
    // A session of its own keeps Ctrl+C in the caller's terminal from reaching the process.
    if (pid == 0) {
        ::setsid();
        become(command, argv.data(), envp.data(), in, output);
    }
    ::close(in);
    if (pid < 0)
        throw BedError("could not start " + command.argv[0] + ": " + std::strerror(errno));
    return pid;
}

std::string serverRootOf(pid_t pid)
{
    struct stat server {};
    struct stat exe {};
    const std::string proc = "/proc/" + std::to_string(pid);
    // Device and inode are compared, so the server is recognised whatever path or link it was
    // started by.
    if (::stat(kFirebirdServer, &server) != 0 || ::stat((proc + "/exe").c_str(), &exe) != 0 ||
        server.st_dev != exe.st_dev || server.st_ino != exe.st_ino)
        return "";
    std::ifstream environ(proc + "/environ", std::ios::binary);
    const std::string vars{std::istreambuf_iterator<char>(environ), std::istreambuf_iterator<char>()};
    constexpr std::string_view key = "FIREBIRD=";
    for (size_t begin = 0; begin < vars.size();) {
        size_t end = vars.find('\0', begin);
        if (end == std::string::npos)
            end = vars.size();
        const std::string_view var(vars.data() + begin, end - begin);
        // The = in the key matters: FIREBIRD=/b/inst2 gives /b/inst2, while FIREBIRD_LOCK=/x does
        // not match.
        if (var.starts_with(key))
            return std::string(var.substr(key.size()));
        begin = end + 1;
    }
    return "";
}

std::vector<pid_t> serverPids(const std::string& root)
{
    std::vector<pid_t> pids;
    // The roots are compared as text. root must not be empty, as serverRootOf answers "" for a
    // process that is no such server.
    for (pid_t pid : processIds())
        if (serverRootOf(pid) == root)
            pids.push_back(pid);
    return pids;
}

std::vector<pid_t> bedPids(const std::string& bed)
{
    std::vector<pid_t> pids;
    for (pid_t pid : processIds())
        if (Bed::instanceOf(serverRootOf(pid), bed))
            pids.push_back(pid);
    return pids;
}

// Reaps the process first if it is an ended child, which as a zombie would still answer signal 0.
// For a process that is not a child, waitpid fails and changes nothing.
bool alive(pid_t pid)
{
    ::waitpid(pid, nullptr, WNOHANG);
    return ::kill(pid, 0) == 0;
}

void stopPids(const std::string& what, const std::vector<pid_t>& pids, int stopSeconds)
{
    if (pids.empty())
        return;
    // The signal goes to all of them before any waiting, so that they share one period of
    // stopSeconds.
    for (pid_t pid : pids)
        ::kill(pid, SIGTERM);
    std::vector<pid_t> left = pids;
    auto waitFor = [&left](int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            // Looks before testing the deadline, so even a wait of 0 seconds drops the processes
            // already gone.
            std::erase_if(left, [](pid_t pid) { return !alive(pid); });
            if (left.empty() || Clock::now() >= deadline)
                return;
            std::this_thread::sleep_for(kPoll);
        }
    };
    waitFor(stopSeconds);
    if (left.empty())
        return;
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
    waitFor(kKillSeconds);
    if (left.empty())
        return;
    std::string list;
    for (pid_t pid : left)
        list += (list.empty() ? "" : " ") + std::to_string(pid);
    throw BedError("firebird process(es) " + list + " of " + what + " survive SIGKILL");
}

bool portOpen(const std::string& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool open = false;
    // host must be a numeric IPv4 address; "localhost" gives false.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            open = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            // A connect that has ended makes the socket ready whether it succeeded or not, so
            // SO_ERROR decides. No answer within 2000 ms counts as closed.
            open = ::poll(&p, 1, 2000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
    }
    ::close(fd);
    return open;
}

} // namespace qv::sample
