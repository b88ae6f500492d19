// quorvane-survey --check on a store a run can go through, then with one fault at a time: each
// named on a FAIL line, exit status 1, and nothing written (the ERP and back databases are
// read-only while it runs, the terminal's front is compared before and after). And the agent
// itself on a configuration file that is there and cannot be read: it never takes it for a
// missing one. The stores live on instance 5 of the test bed, and on instance 6, which offers
// only the legacy login and which this test starts so.

#include "ErpUser.h"
#include "Process.h"
#include "TerminalStore.h"
#include "program/AgentEnvironment.h"
#include "program/SurveyRun.h"

#include "db/Query.h"
#include "db/Schema.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace qv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kStore = 5;
constexpr int kLegacy = 6;
constexpr const char* kNoServer = "127.0.0.99"; // answers echo, no database server there

// A store a run can go through: the site's ERP and back tables, the agent's control tables as
// its first open leaves them, one terminal with a few sales, the run state free.
std::unique_ptr<TerminalStore> goodStore(int instance)
{
    auto store = std::make_unique<TerminalStore>(1, instance, instance);
    sample::SampleOptions options;
    options.sales = 3;
    options.linesPerSale = 1;
    store->fillSample(1, options);
    store->prepareSamplePosting(options, {store->host(1)});
    store->setRunState("0");
    for (ScratchDatabase* database : {&store->erp, &store->back}) {
        db::Connection c = database->connect();
        db::Query q(c);
        if (database == &store->erp)
            db::SQLConnection1AfterConnect(q);
        else
            db::SQLCon_POSAfterConnect(q);
    }
    return store;
}

// The lines of the check's table, "VERDICT what  why", and whether one holds every text.
std::vector<std::string> linesOf(const SurveyRun& run, const std::string& verdict)
{
    std::vector<std::string> found;
    for (const std::string& line : run.lines)
        if (line.rfind(verdict + " ", 0) == 0)
            found.push_back(line);
    return found;
}

bool oneLineHolds(const std::vector<std::string>& lines, const std::vector<std::string>& texts)
{
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& text : texts)
            all = all && line.find(text) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// The check run with the ERP and back databases read-only, as whoever runs it (root, or
// another user through setpriv).
// One run of the agent on the store: its status (none when it did not end in 120 s), its
// output and its standard error.
struct AgentRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};
AgentRun runAgent(const TerminalStore& store)
{
    AgentRun run;
    testing::internal::CaptureStderr();
    {
        Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
        run.status = agent.wait(120s);
        run.out = joined(agent.lines());
    }
    run.err = testing::internal::GetCapturedStderr();
    return run;
}

SurveyRun checkReadOnly(TerminalStore& store, const std::vector<std::string>& extra = {}, bool asNobody = false)
{
    EXPECT_EQ(store.erp.setMode("read_only"), 0);
    EXPECT_EQ(store.back.setMode("read_only"), 0);
    std::vector<std::string> arguments = {"--check"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(store.folder().string());
    SurveyRun run;
    if (asNobody) {
        std::vector<std::string> setpriv = {"--reuid=65534", "--regid=65534", "--clear-groups", QUORVANE_SURVEY};
        setpriv.insert(setpriv.end(), arguments.begin(), arguments.end());
        Process p("/usr/bin/setpriv", setpriv, environment(store));
        run.status = p.wait(120s).value_or(-1000);
        run.lines = p.lines();
    } else {
        run = survey(store, arguments, 120s);
    }
    EXPECT_EQ(store.erp.setMode("read_write"), 0);
    EXPECT_EQ(store.back.setMode("read_write"), 0);
    return run;
}

TEST(Check, AStoreARunCanGoThroughPassesEveryCheck)
{
    const auto store = goodStore(kStore);
    const SurveyRun run = checkReadOnly(*store);
    EXPECT_EQ(run.status, 0) << run.text();
    EXPECT_TRUE(linesOf(run, "FAIL").empty()) << run.text();
    EXPECT_TRUE(linesOf(run, "WARN").empty()) << run.text();
    for (const char* thing :
         {"host2pos.ini", "FormPosTran.ini", "login.ini", "connections.ini", "quorvane.ini", "ERP table TRAN_STATE",
          "ERP table QUORVANE_LEASE", "ERP run state", "ERP rights on TRAN_STATE", "ERP rights on QUORVANE_LEASE",
          "back table POS_MAIN", "back table CREDIT_CARD"})
        EXPECT_TRUE(oneLineHolds(linesOf(run, "OK"), {thing})) << thing << "\n" << run.text();
    EXPECT_TRUE(oneLineHolds(linesOf(run, "OK"), {"terminal 01", "answers", "opened"})) << run.text();
    EXPECT_NE(run.text().find("A run can go through."), std::string::npos) << run.text();

    const QJsonObject json = parsed(checkReadOnly(*store, {"--json"}));
    EXPECT_TRUE(json["runCanGo"].toBool());
    EXPECT_EQ(static_cast<std::size_t>(json["checks"].toArray().size()), linesOf(run, "OK").size());
    EXPECT_EQ(json["checks"].toArray().at(0).toObject()["verdict"].toString().toStdString(), "OK");
}

TEST(Check, EachFaultIsNamedFailsTheCheckAndNothingIsWritten)
{
    ASSERT_EQ(Bed::run("start-legacy " + std::to_string(kLegacy)), 0);
    struct Fault {
        const char* what;
        std::function<void(TerminalStore&, std::optional<ErpUser>&)> apply;
        std::vector<std::string> named; // on one FAIL line
        int instance = kStore;
        bool asNobody = false; // the check runs as another user, who owns the folder
    };
    const std::string password = Bed::password();
    const Fault faults[] = {
        {"a file its user may not read",
         [](TerminalStore& s, auto&) { fs::permissions(s.folder() / "host2pos.ini", fs::perms::none); },
         {"host2pos.ini", "permission denied"},
         kStore,
         true},
        {"a folder at a file's name",
         [](TerminalStore& s, auto&) {
             fs::remove(s.folder() / "connections.ini");
             fs::create_directory(s.folder() / "connections.ini");
         },
         {"connections.ini", "a folder stands at its name"}},
        {"a value out of range",
         [](TerminalStore& s, auto&) {
             s.write("quorvane.ini", "; limits\n[agent]\nLOCK_TIMEOUT=30\nLEASE_SECONDS=5\n");
         },
         {"quorvane.ini:4 LEASE_SECONDS", "from 10 to 3600"}},
        {"a lock time-out not below the answer time-out",
         [](TerminalStore& s, auto&) { s.write("quorvane.ini", "[agent]\nLOCK_TIMEOUT=300\nANSWER_TIMEOUT=200\n"); },
         {"quorvane.ini:2,3", "must be below ANSWER_TIMEOUT"}},
        {"an unknown key",
         [password](TerminalStore& s, auto&) {
             s.write("host2pos.ini", "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=" + password + "\nLOC_AUTHS=Srp\n");
         },
         {"host2pos.ini:4 LOC_AUTHS", "unknown key"}},
        {"a key given again",
         [password](TerminalStore& s, auto&) {
             s.write("host2pos.ini",
                     "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=" + password + "\nLOC_AUTH=Any\nLOC_AUTH=Srp\n");
         },
         {"host2pos.ini:5 LOC_AUTH", "line 4 counts"}},
        {"the run-state row missing", [](TerminalStore& s, auto&) { s.setRunState(""); }, {"TRAN_STATE", "no row"}},
        {"the lease table without rights",
         [](TerminalStore& s, std::optional<ErpUser>& user) {
             user.emplace(s.erp, std::set<std::string>{"QUORVANE_LEASE"});
             user->writeConnections(s);
         },
         {"ERP rights on QUORVANE_LEASE", "may not SELECT, INSERT, UPDATE"}},
        {"a terminal down",
         [](TerminalStore& s, auto&) {
             s.erp.exec("INSERT INTO MCH_ITEM (MCH_NO, MCH_IP, STOCK_ID) VALUES ('09', '" + std::string(kNoServer) +
                        "', 'W09')");
         },
         {"terminal 09", "cannot be opened"}},
        {"a front refusing the login rules",
         [password](TerminalStore& s, auto&) {
             s.write("host2pos.ini", "[default]\nPOS_LOC=POS_LOC\nLOC_PASSWORD=" + password + "\nLOC_AUTH=Srp\n");
         },
         {"terminal 01", "LOC_AUTH Srp", "cannot be opened"},
         kLegacy},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        const auto store = goodStore(fault.instance);
        std::optional<ErpUser> user;
        fault.apply(*store, user);
        if (fault.asNobody) {
            ASSERT_EQ(::chown(store->folder().c_str(), 65534, 65534), 0);
            for (const auto& entry : fs::directory_iterator(store->folder()))
                ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
        }
        db::Connection front = store->front(1);
        const std::vector<std::string> frontBefore = snapshot(front);
        front.close();

        const SurveyRun run = checkReadOnly(*store, {}, fault.asNobody);
        EXPECT_EQ(run.status, 1) << run.text();
        EXPECT_TRUE(oneLineHolds(linesOf(run, "FAIL"), fault.named)) << run.text();
        EXPECT_NE(run.text().find("A run cannot go through"), std::string::npos) << run.text();
        EXPECT_EQ(snapshot(front), frontBefore);
        front.close();
        if (fault.asNobody) { // the folder goes back to root, who removes it
            ASSERT_EQ(::chown(store->folder().c_str(), 0, 0), 0);
        }
    }
}

// Rights reach the ERP user through the role its connection names, or through PUBLIC; a role
// granted to it but not named at the connection gives it none.
TEST(Check, RightsGrantedToTheRoleInUseOrToPublicCount)
{
    struct Case {
        const char* what;
        bool toPublic;  // else to the role
        bool roleNamed; // connections.ini's RoleName names the role
        bool holds;
    };
    const Case cases[] = {
        {"granted to the role the connection names", false, true, true},
        {"granted to a role the connection does not name", false, false, false},
        {"granted to PUBLIC", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto store = goodStore(kStore);
        ErpUser user(store->erp, {"QUORVANE_LEASE"});
        const std::string role = "QV_ROLE_" + std::to_string(::getpid()); // the database's own, gone with it
        store->erp.exec("CREATE ROLE " + role);
        store->erp.exec("GRANT " + role + " TO USER " + user.name());
        store->erp.exec("GRANT SELECT, INSERT, UPDATE ON QUORVANE_LEASE TO " +
                        (c.toPublic ? std::string("PUBLIC") : "ROLE " + role));
        user.writeConnections(*store, c.roleNamed ? role : "RoleName");
        const SurveyRun run = checkReadOnly(*store);
        EXPECT_EQ(run.status, c.holds ? 0 : 1) << run.text();
        EXPECT_TRUE(oneLineHolds(linesOf(run, c.holds ? "OK" : "FAIL"), {"ERP rights on QUORVANE_LEASE", user.name()}))
            << run.text();
    }
}

TEST(Check, BadArgumentsAreStatusTwo)
{
    AgentStore store(kStore);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--check", "--pending"}, std::vector<std::string>{"--check", "--rows", "3"},
          std::vector<std::string>{"--check", "--metrics"}, std::vector<std::string>{"--check", "--nonsense"}}) {
        const SurveyRun run = survey(store, arguments, 60s);
        EXPECT_EQ(run.status, 2) << arguments.at(1);
    }
}

// The agent executable on a configuration file that is there and cannot be read (a folder at
// its name, which stops root too): start-up ends for the files it reads at start and for
// connections.ini, whose open of the roster fails, the handshake fails for login.ini, which it
// reads at each handshake; and nothing is written.
TEST(UnreadableConfiguration, StopsTheAgentInsteadOfGivingTheDefaults)
{
    struct Case {
        const char* file;
        int status;
    };
    const Case cases[] = {
        {"host2pos.ini", 1},    {"quorvane.ini", 1},
        {"FormPosTran.ini", 1}, {"connections.ini", 1}, // read at every open: the roster's at start-up fails
        {"login.ini", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto store = goodStore(kStore);
        fs::remove(store->folder() / c.file);
        fs::create_directory(store->folder() / c.file);
        db::Connection erp = store->erp.connect();
        db::Connection back = store->back.connect();
        db::Connection front = store->front(1);
        const auto erpBefore = snapshot(erp), backBefore = snapshot(back), frontBefore = snapshot(front);
        erp.close();
        back.close();
        front.close();

        const auto [status, out, err] = runAgent(*store);
        EXPECT_EQ(status, c.status) << out << err;
        EXPECT_NE(err.find((store->folder() / c.file).string() + " cannot be read: a folder stands at its name"),
                  std::string::npos)
            << err;
        EXPECT_EQ(count(err, (store->folder() / c.file).string()), 1) << err; // one line
        // The survey's other modes end the same way, the file named.
        EXPECT_EQ(survey(*store, {"--pending"}, 120s).status, 1);
        EXPECT_EQ(snapshot(erp), erpBefore);
        EXPECT_EQ(snapshot(back), backBefore);
        EXPECT_EQ(snapshot(front), frontBefore);
        EXPECT_EQ(store->runState(), "0");
    }
}

// A missing file still gives its documented defaults: without host2pos.ini the run starts and
// its collection tries the terminal at the default front path, which is not there.
TEST(UnreadableConfiguration, AMissingFileStillGivesItsDefaults)
{
    const auto store = goodStore(kStore);
    fs::remove(store->folder() / "host2pos.ini");
    const auto [status, out, err] = runAgent(*store);
    EXPECT_NE(status, 1) << out << err;
    EXPECT_EQ(err.find("cannot be read"), std::string::npos) << err;
    EXPECT_NE(out.find(store->host(1) + " 連線失敗...!"), std::string::npos) << out;
}

} // namespace
} // namespace qv::test
