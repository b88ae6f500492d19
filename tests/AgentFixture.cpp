/*
 * Sets up a store on scratch databases and runs an agent against it in fake time. A test first
 * writes the configuration, run state and roster, since the agent is built on that folder, then
 * calls makeAgent and drive. The store's clock, display and scripted echo are handed to the agent
 * and its cycle, so the store must outlive both.
 */
#include "AgentFixture.h"

#include "collect/CollectionCycle.h"
#include "db/Query.h"
#include "db/Schema.h"
#include "tools/AgentConfig.h"

#include <algorithm>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace qv::test {

collect::EchoReply ScriptedEcho::ping(const std::string& host, int timeoutMs)
{
    // Counted before the host is looked up, so a request that throws counts too, though it uses no
    // sequence number.
    ++requests;
    if (std::find(unresolvable_.begin(), unresolvable_.end(), host) != unresolvable_.end())
        throw collect::EchoError("cannot resolve host '" + host + "'");
    collect::EchoReply r;
    r.sequence = ++sequence_;
    bool answer = true;
    for (auto& [h, outcomes] : scripts_)
        if (h == host && !outcomes.empty()) {
            answer = outcomes.front();
            outcomes.pop_front();
        }
    if (!answer) {
        r.timeMs = timeoutMs;
        return r;
    }
    r.answered = true;
    r.source = host;
    r.bytes = 60;
    r.ttl = 64;
    return r;
}

void ScriptedEcho::script(const std::string& host, std::vector<bool> answers)
{
    scripts_.emplace_back(host, std::deque<bool>(answers.begin(), answers.end()));
}

AgentStore::AgentStore(int instance) : erp(instance, "erp"), back(instance, "back")
{
    // The process id keeps parallel test processes apart, the counter keeps stores within one
    // process apart.
    static std::atomic<int> n{0};
    folder_ = std::filesystem::temp_directory_path() /
              ("qv-agent-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(folder_);
}

AgentStore::~AgentStore() { std::filesystem::remove_all(folder_); }

void AgentStore::write(const std::string& name, const std::string& text)
{
    std::ofstream(folder_ / name, std::ios::binary) << text;
}

void AgentStore::writeConfig()
{
    sample::writeAgentConfig(folder_, {erp.database(), back.database(), Bed::password()});
}

void AgentStore::setRunState(const std::string& state)
{
    db::Connection c = erp.connect();
    db::Query q(c);
    // The table is created only when absent, so the state can be set again later in a test; the
    // DELETE then keeps it to one row at most.
    q.add("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'TRAN_STATE'");
    q.open();
    if (q.field(0).asInt() == 0)
        c.execute(qv::db::runStateTableStatement());
    c.execute("DELETE FROM TRAN_STATE");
    if (!state.empty())
        c.execute("INSERT INTO TRAN_STATE (STATE) VALUES ('" + state + "')");
}

std::string AgentStore::runState()
{
    db::Connection c = erp.connect();
    db::Query q(c);
    // Aggregates return one row even from an empty table, so the count tells "no row" from a
    // stored state.
    q.add("SELECT COUNT(*), MAX(STATE) FROM TRAN_STATE");
    q.open();
    return q.field(0).asInt() == 0 ? "(none)" : q.field(1).asText();
}

void AgentStore::prepare(const std::string& state)
{
    writeConfig();
    setRunState(state);
    // This creates MCH_ITEM, so a test that wants hosts in its roster calls writeConfig,
    // setRunState and makeRoster itself: a second CREATE TABLE would fail.
    makeRoster({});
}

void AgentStore::makeRoster(const std::vector<std::string>& hosts, const std::string& ipType)
{
    db::Connection c = erp.connect();
    c.execute("CREATE TABLE MCH_ITEM (MCH_NO VARCHAR(4) NOT NULL, MCH_IP " + ipType + ", STOCK_ID VARCHAR(10))");
    int n = 0;
    for (const auto& h : hosts) {
        char number[16];
        std::snprintf(number, sizeof number, "%02d", ++n);
        c.execute("INSERT INTO MCH_ITEM VALUES ('" + std::string(number) + "', '" + h + "', 'S1')");
    }
}

std::unique_ptr<app::Agent> AgentStore::makeAgent(std::vector<std::string> arguments, collect::EchoClient* echoClient)
{
    auto agent = std::make_unique<app::Agent>(folder_, std::move(arguments), clock, display,
                                              std::chrono::milliseconds(6000));
    // Built after the agent because it works on the agent's own databases, profile and state; the
    // lambda below shares ownership and keeps it alive for as long as the agent can call it.
    auto cycle = std::make_shared<collect::CollectionCycle>(
        agent->databases(), agent->frontProfile(), agent->state().roster,
        display, agent->state(), clock, echoClient ? *echoClient : echo);
    agent->setParts({[cycle] { cycle->run(); }, {}});
    return agent;
}

void AgentStore::withoutWriteGate(app::Agent& agent)
{
    for (db::Connection* c : {&agent.databases().SQLConnection1, &agent.databases().SQLCon_POS,
                              &agent.databases().SQLCon_Loc})
        c->setWriteGate({});
}

std::string AgentStore::drive(app::Agent& agent, int steps)
{
    std::string fired;
    // The step limit ends the loop when a timer stays enabled for good.
    for (int i = 0; i < steps && !agent.closed(); ++i) {
        auto next = agent.timers().next();
        if (!next)
            break;
        // Time jumps to the due moment before the handler runs, so the handler sees its own due
        // time and nothing really waits.
        clock.advanceTo(next->at);
        // Timer ids count from 0 and are reported from 1: ids 0, 2, 0 give "131".
        fired += std::to_string(next->id + 1);
        agent.fire(next->id);
        // Rearmed after the handler, so a timer it switched off stays off.
        agent.timers().rearmIfEnabled(next->id, clock.now());
    }
    return fired;
}

} // namespace qv::test
