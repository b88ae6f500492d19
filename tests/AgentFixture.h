#pragma once

// A store for the agent's whole-cycle tests: a configuration folder, an ERP and a back
// database on the test servers, and an agent driven by a fake clock.

#include "FakeClock.h"
#include "TestBed.h"

#include "app/Agent.h"
#include "base/Display.h"
#include "collect/EchoClient.h"

#include <deque>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// An echo client that answers from a script: every request takes the next outcome, and a
// host with no script left is answered at once from its own address.
class ScriptedEcho : public collect::EchoClient {
public:
    collect::EchoReply ping(const std::string& host, int timeoutMs) override;
    void script(const std::string& host, std::vector<bool> answers);
    void unresolvable(const std::string& host) { unresolvable_.push_back(host); }
    int requests = 0;

private:
    std::vector<std::pair<std::string, std::deque<bool>>> scripts_;
    std::vector<std::string> unresolvable_;
    std::uint16_t sequence_ = 0;
};

class AgentStore {
public:
    // The ERP and back databases on the server of this test-bed instance.
    explicit AgentStore(int instance = 1);
    ~AgentStore();

    // Writes a file of the configuration folder.
    void write(const std::string& name, const std::string& text);
    // The usual files: host2pos.ini, FormPosTran.ini, login.ini and connections.ini for the
    // store's databases.
    void writeConfig();
    // Creates TRAN_STATE with one row of this state, or with none when state is empty.
    void setRunState(const std::string& state);
    // The run state as stored, or "(none)".
    std::string runState();

    // The usual files, this run state and an empty roster.
    void prepare(const std::string& state);
    // Creates MCH_ITEM in the ERP database with one row per host (machine numbers 01, 02, ...),
    // MCH_IP of type ipType.
    void makeRoster(const std::vector<std::string>& hosts, const std::string& ipType = "VARCHAR(20)");
    // An agent on this store, with the collection cycle wired to echoClient, or to the
    // store's scripted echo when none is given; the front profile is the one the agent's
    // start-up reads from host2pos.ini.
    std::unique_ptr<app::Agent> makeAgent(std::vector<std::string> arguments = {},
                                          collect::EchoClient* echoClient = nullptr);
    // For stages driven alone, outside a run and its lease: the agent's connections go
    // without the run's write gate.
    static void withoutWriteGate(app::Agent& agent);
    // Fires due timers in order until none is enabled, the window closed, or steps ran out.
    // Returns the handlers fired, as "1", "2", ... in order.
    std::string drive(app::Agent& agent, int steps = 20);

    const std::filesystem::path& folder() const { return folder_; }
    ScratchDatabase erp;
    ScratchDatabase back;
    FakeClock clock;
    ScriptedEcho echo;
    base::NullView view;
    base::Display display{view, nullptr};

private:
    std::filesystem::path folder_;
};

} // namespace qv::test
