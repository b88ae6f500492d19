/*
 * Holds up the code under test in three ways: a child isql session sitting in an open transaction,
 * a server process halted by a signal, and a TCP relay whose traffic can dry up. LockHolder talks
 * to its child over two pipes and returns from its constructor only after a marker has come back.
 * CuttableRelay moves bytes on a thread of its own; cut() merely sets an atomic flag that this
 * thread reads, and the destructor wakes the thread through a pipe and joins it before closing the
 * descriptors it uses.
 */
#include "FaultInjectors.h"

#include "TestBed.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <tuple>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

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
        // The copies on 0, 1 and 2 stay open. If the child kept in[1], isql would hold its own
        // input open and never see its end when the parent closes in_.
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
    // The statement comes without a terminator, as one is added here. The marker is sent in two
    // halves, so the joined word HOLDINGNOW can only come from the query's result, not from an
    // echo of the input.
    say(statement + ";\nSELECT 'HOLDING' || 'NOW' FROM RDB$DATABASE;\n");
    // The marker comes back once the statement ran and its locks are held.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (seen.find("HOLDINGNOW") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_, POLLIN, 0};
        char buf[512];
        // Waiting in slices of 200 ms brings the loop back to its deadline even when isql prints
        // nothing.
        if (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // The output ended, for instance because isql could not be started, so the check below
            // throws at once instead of after 30 seconds.
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (seen.find("HOLDINGNOW") == std::string::npos)
        throw std::runtime_error("the lock holder did not take its lock: " + seen);
}

// Works once: pid_ becomes -1 at the end, so the destructor does nothing after an explicit call.
// Closing in_ before waitpid gives isql the end of its input as well as the EXIT.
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


namespace {

// host must be a dotted IPv4 address, since inet_pton resolves no names.
sockaddr_in address(const std::string& host, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

} // namespace

FrozenServer::FrozenServer(int instance)
{
    std::ifstream(Bed::folder(instance) + "/firebird.pid") >> pid_;
    // A missing file leaves pid_ at -1 and unreadable content does not make it positive. Both must
    // stop here, because kill with 0 or a negative pid signals whole groups of processes.
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot stop the server of instance " + std::to_string(instance));
    }
}

void FrozenServer::thaw()
{
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
    pid_ = -1;
}

CuttableRelay::CuttableRelay(const std::string& host, const std::string& target, Answers answers)
    : target_(target), answers_(answers)
{
    const char* port = std::getenv("QUORVANE_BED_PORT");
    // The same port is used to listen and to connect, so host and target have to be different
    // addresses. An unset or empty variable gives 3057.
    port_ = static_cast<std::uint16_t>(port && *port ? std::atoi(port) : 3057);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets a new relay bind while closed connections of an earlier one on this address still
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = address(host, port_);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("cannot listen on " + host);
    if (::pipe(stop_) != 0)
        throw std::runtime_error("pipe failed");
    // Started last, because serve() uses the listener and the stop pipe from its first round.
    thread_ = std::thread([this] { serve(); });
}

CuttableRelay::~CuttableRelay()
{
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]})
        ::close(fd);
}

void CuttableRelay::serve()
{
    struct Relay {
        int client;
        int server;
        bool answered = false;
    };
    std::vector<Relay> relays;
    std::vector<int> held; // connections that came after the cut
    for (;;) {
        // Read once for the round, so the watch list and the polled count agree even if cut() is
        // called in between. The later checks read cut_ afresh to stop sooner.
        const bool cut = cut_;
        // Slot 0 is the stop pipe and slot 1 the listener; relay i has its client at 2 + 2i and
        // its server at 3 + 2i, so relay 1 uses slots 4 and 5.
        std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (!cut)
            for (const Relay& r : relays) {
                watched.push_back({r.client, POLLIN, 0});
                watched.push_back({r.server, POLLIN, 0});
            }
        // A short look, so that a cut takes effect at once.
        if (::poll(watched.data(), watched.size(), 50) < 0 || watched[0].revents)
            break;
        // A relay accepted below has no slot in watched yet, so the copying loop must stop at the
        // number that was polled.
        const std::size_t polled = cut ? 0 : relays.size();
        if (watched[1].revents) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client >= 0 && cut_) {
                held.push_back(client);
            } else if (client >= 0) {
                const int server = ::socket(AF_INET, SOCK_STREAM, 0);
                const sockaddr_in to = address(target_, port_);
                if (::connect(server, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
                    relays.push_back({client, server});
            }
        }
        std::vector<bool> ended(relays.size(), false);
        for (std::size_t i = 0; i < polled && !cut_; ++i) {
            Relay& r = relays[i];
            char buf[65536];
            for (const auto& [from, to, slot] : {std::tuple{r.client, r.server, 2 + 2 * i},
                                                 std::tuple{r.server, r.client, 3 + 2 * i}}) {
                if (!watched[slot].revents)
                    continue;
                // An answer is whatever one read from the server returns. With FirstOnly the later
                // ones are still read but dropped, while the client's bytes go on to the server.
                const ssize_t n = ::read(from, buf, sizeof buf);
                const bool answer = from == r.server;
                if (n <= 0)
                    ended[i] = true;
                else if (!answer || answers_ == Answers::All || !r.answered)
                    [[maybe_unused]] auto sent = ::write(to, buf, static_cast<std::size_t>(n));
                r.answered = r.answered || (answer && n > 0);
            }
        }
        // Erasing from the back keeps the smaller indexes in step with ended; erasing inside the
        // copying loop would have shifted relays away from their slots.
        for (std::size_t i = relays.size(); i-- > 0;)
            if (ended[i]) {
                ::close(relays[i].client);
                ::close(relays[i].server);
                relays.erase(relays.begin() + static_cast<long>(i));
            }
    }
    for (const Relay& r : relays) {
        ::close(r.client);
        ::close(r.server);
    }
    for (int fd : held)
        ::close(fd);
}

} // namespace qv::test
