// The agent executable as a whole: a run from start to its own close, observed from outside
// through standard output and the exit status, with a short timer interval.

#include "AgentEnvironment.h"
#include "AgentFixture.h"
#include "MetricsText.h"
#include "Process.h"
#include "SampleRuns.h"
#include "TerminalStore.h"

#include "db/Query.h"
#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qv::test::AgentStore;
using qv::test::CopiedFolder;
using qv::test::Process;
using qv::test::TerminalStore;
using qv::test::environment;
using qv::test::joined;
using qv::test::postedAll;
using qv::test::sampleStore;
using qv::test::storeRows;
using qv::test::summaryOf;

namespace {

// The status of a whole run on a store without the posting tables (most stores of these
// tests): its posting ends at a failure.
constexpr int kPostingWithoutTables = 7;

// Time stamps vary from run to run: "yyyymmddhhnnss" becomes "<stamp>", a time line
// "hh:nn:ss" becomes "<time>". The data check's line, which only the hour from 21:00 has, is
// left out.
std::string withoutStamps(const std::string& text)
{
    std::string out = std::regex_replace(text, std::regex("20[0-9]{12}"), "<stamp>");
    out = std::regex_replace(out, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\n"), "$1<time>\n");
    out = std::regex_replace(out, std::regex("(^|\n)[0-9]{2}:[0-9]{2}:[0-9]{2}\n"), "$1<time>\n");
    return std::regex_replace(out, std::regex("資料檢核完成\\.\\.!\n"), "");
}

// The activity log of a run as its output shows it (the summary line left out).
std::string logOf(const Process& agent)
{
    std::string out;
    for (const auto& l : agent.lines())
        if (l.rfind("summary: ", 0) != 0 && l.rfind("probe: ", 0) != 0)
            out += l + "\n";
    return withoutStamps(out);
}

// A run that finds nothing new, after the handshake: the posting run's lines on empty tables.
constexpr const char* kNothingToPost = "Timer3...\n後台到ERP<stamp>\n連結就緒..\n<time>\n"
                                       "Connected Successful..!\n<time>\nConnected Successful..!\n<time>\n"
                                       "Connected Successful..!\n<time>\nCREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\n"
                                       "POS_DISROL Tran ...!\nPOS_COST Tran ...!\n資料轉移完成..!\nTimer4...\n";

// The store's ERP and back tables as site/ types them, empty.
void siteTables(AgentStore& store)
{
    qv::db::Connection erp = store.erp.connect();
    qv::sample::applySchema(erp, qv::sample::defaultSiteFolder() / "erp.sql");
    qv::db::Connection back = store.back.connect();
    qv::sample::applySchema(back, qv::sample::defaultSiteFolder() / "back.sql");
}

// Waits until some process holds a lock on the configuration folder, as an agent does for
// its whole life; false when none does within the time. Looks at /proc/locks only, so the
// test never holds the lock itself, even for an instant.
bool folderHeld(const std::filesystem::path& folder, std::chrono::milliseconds timeout)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return false;
    // A line names the locked file as "major:minor:inode" (hexadecimal device numbers).
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (const auto deadline = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find(" FLOCK ") != std::string::npos && line.find(std::string(" ") + file + " ") != std::string::npos)
                return true;
    }
    return false;
}

// The run lease row, by column ("<null>" for null), empty when there is no row.
qv::test::Row leaseRow(AgentStore& store)
{
    qv::db::Connection erp = store.erp.connect();
    const auto rows = qv::test::readRows(erp, "SELECT * FROM QUORVANE_LEASE WHERE LEASE_ID = 1");
    return rows.empty() ? qv::test::Row{} : rows.front();
}

std::string hostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// The line of an agent that finds the lease of the holder that row names, and the line of
// one that takes it over.
std::string heldLine(const qv::test::Row& holder)
{
    return "另一轉檔程式執行中:" + holder.at("HOST_NAME") + " (pid " + holder.at("PROCESS_ID") + ") 自" +
           holder.at("STARTED") + "起,本次不執行..!";
}
// The line of an agent that starts watching another's lease for its limit.
std::string watchLine(const qv::test::Row& holder, int seconds)
{
    return "另一轉檔程式持有租約:" + holder.at("HOST_NAME") + " (pid " + holder.at("PROCESS_ID") + ") 最後回應" +
           holder.at("HEARTBEAT") + ",觀察" + std::to_string(seconds) + "秒..";
}
std::string takeOverLine(const qv::test::Row& holder)
{
    return "接手中斷的轉檔:" + holder.at("HOST_NAME") + " (pid " + holder.at("PROCESS_ID") + ") 自" +
           holder.at("STARTED") + "起,最後回應" + holder.at("HEARTBEAT") + "..!";
}

} // namespace

TEST(Program, ExitStatusAndOutputByOutcome)
{
    struct Case {
        const char* what;
        const char* state;
        bool erpReachable;
        bool backReachable;
        int status;
        std::string output;
        const char* stateAfter;
        const char* why = nullptr; // on standard error
    };
    const Case cases[] = {
        {"a whole run", "0", true, true, 0,
         std::string("Timer1...\n-----------------------0\n---------state: 0\nTimer2...\n前台到後台<stamp>\n") +
             kNothingToPost,
         "0"},
        {"the run state refuses the run", "7", true, true, 0,
         "Timer1...\n-----------------------0\n---------state: 7\n", "0"},
        // Without a display nobody can end a manual run's hold: the agent ends, state kept.
        {"a manual run holds the databases", "1", true, true, 5,
         "Timer1...\n-----------------------0\n---------state: 1\n手動開啟中..!!\n", "1"},
        {"start-up fails: silent", "0", false, true, 1, "", "0",
         "start-up ended: the terminal roster cannot be read: database 127.0.0.1:/nonexistent/erp.fdb"},
        {"the handshake fails", "0", true, false, 2, "Timer1...\nTimer1 Error..!\n", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output, summary;
        AgentStore store;
        store.writeConfig();
        store.setRunState(c.state);
        siteTables(store);
        if (!c.erpReachable)
            store.write("connections.ini", "[Druvik]\nDatabase=127.0.0.1:/nonexistent/erp.fdb\n");
        if (!c.backReachable)
            store.write("FormPosTran.ini", "[Con]\nSource=127.0.0.1:/nonexistent/back.fdb\n");
        testing::internal::CaptureStderr();
        std::optional<int> status;
        {
            Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
            status = agent.wait(60s);
            output = logOf(agent);
            summary = summaryOf(agent);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(output, c.output);
        if (c.why) {
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
        }
        // Every run that got past start-up ends with its summary line.
        if (c.status == 1)
            EXPECT_EQ(summary, "");
        else
            EXPECT_TRUE(std::regex_match(summary, std::regex("summary: terminals 0 reached, .*; [0-9]+ s; exit status " +
                                                             std::to_string(c.status))))
                << summary;
        EXPECT_EQ(store.runState(), c.stateAfter);
    }
}

TEST(Program, SigtermClosesThroughTheCloseHandler)
{
    AgentStore store;
    store.writeConfig();
    store.setRunState("7"); // the close handler sets it to '0'
    store.makeRoster({});
    // A long timer interval: the agent waits for its first handshake when the signal comes.
    auto slow = environment(store);
    slow["QUORVANE_TICK_MS"] = "600000";
    Process agent(QUORVANE_EXECUTABLE, {}, slow);
    ASSERT_TRUE(folderHeld(store.folder(), 30s)) << "the agent did not start";
    std::this_thread::sleep_for(2s); // its start-up, signal handler included, is done by then
    agent.signal(SIGTERM);
    const auto status = agent.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 9); // stopped before its end
    EXPECT_EQ(store.runState(), "0");
}

// A reader of the output that went away (a closed pipe) does not end the agent: its lines are
// dropped and the run goes on to its end.
TEST(Program, AClosedOutputDoesNotEndTheRun)
{
    AgentStore store;
    store.writeConfig();
    store.setRunState("7"); // the handshake ends the run at once, after some lines
    store.makeRoster({});
    // The agent's output goes into a pipe whose reader ends at once; the shell reports how
    // the agent ended.
    Process shell("/bin/bash", {"-c", "\"$0\" | true; echo \"agent ended with ${PIPESTATUS[0]}\"", QUORVANE_EXECUTABLE},
                  environment(store));
    ASSERT_EQ(shell.wait(60s), std::optional<int>(0));
    EXPECT_EQ(shell.lines(), std::vector<std::string>{"agent ended with 0"});
    EXPECT_EQ(store.runState(), "0");
}

TEST(Program, SingleTerminalModeProbesTheLocalMachineWithRealEchoes)
{
    AgentStore store;
    store.writeConfig();
    store.setRunState("0");
    // The local machine answers; its front database does not exist, so the terminal is
    // passed over after the probe.
    store.write("host2pos.ini", "[default]\nPOS_LOC=/nonexistent/front.fdb\n");
    store.write("mch_no.txt", "07\n");
    Process agent(QUORVANE_EXECUTABLE, {"-A"}, environment(store));
    const auto status = agent.wait(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, kPostingWithoutTables);
    const std::string out = joined(agent.lines());
    EXPECT_TRUE(std::regex_search(out, std::regex("probe: ICMP_SEQ=4 Reply from 127\\.0\\.0\\.1 \\[127\\.0\\.0\\.1\\] : "
                                                  "Bytes=60 time(<10|=[0-9]+) ms TTL=64\n")))
        << out;
    EXPECT_NE(out.find("127.0.0.1on line\n127.0.0.1 連線失敗...!\nTimer3...\n"), std::string::npos) << out;
}

// Two agents on one configuration folder never run at once: the second ends at once with
// its own status, writing nothing to standard output and touching no database.
TEST(Program, ASecondAgentOnTheSameFolderEndsAtOnce)
{
    AgentStore store;
    store.writeConfig();
    store.setRunState("0");
    store.makeRoster({});
    // The first agent waits a long timer interval before its handshake, holding the folder.
    auto slow = environment(store);
    slow["QUORVANE_TICK_MS"] = "600000";
    Process first(QUORVANE_EXECUTABLE, {}, slow);
    ASSERT_TRUE(folderHeld(store.folder(), 30s)) << "the first agent did not take its folder";
    Process second(QUORVANE_EXECUTABLE, {}, environment(store));
    const auto status = second.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 4);
    EXPECT_TRUE(second.lines().empty()) << joined(second.lines());
    EXPECT_EQ(store.runState(), "0");
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait(30s), std::optional<int>(9));
    // Once the first has ended, the folder is free again.
    Process third(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_EQ(third.wait(60s), std::optional<int>(kPostingWithoutTables));
    ASSERT_FALSE(third.lines().empty());
    EXPECT_EQ(third.lines().front(), "Timer1...");
    EXPECT_TRUE(logOf(third).ends_with("Timer4...\n")) << logOf(third);
}

// Without a way to send echo requests every terminal would read as off: the agent says so
// and ends as a failed start-up, before it claims the run state.
TEST(Program, NoEchoSocketEndsTheStartUp)
{
    const std::string range = [] {
        std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
        std::string low, high;
        in >> low >> high;
        return low + " " + high;
    }();
    if (::geteuid() != 0 || range != "1 0")
        GTEST_SKIP() << "needs root and ping sockets disabled (ping_group_range " << range << ")";
    AgentStore store;
    store.prepare("0");
    // Its monitoring learns of the failed start-up from the metrics file.
    const std::filesystem::path metrics = store.folder() / "quorvane.prom";
    store.write("quorvane.ini", "[agent]\nMETRICS_FILE=quorvane.prom\n");
    // Without CAP_NET_RAW root cannot open a raw socket either.
    Process agent("/usr/bin/setpriv", {"--bounding-set=-net_raw", "--inh-caps=-net_raw", QUORVANE_EXECUTABLE},
                  environment(store));
    const auto status = agent.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(agent.lines().empty()) << joined(agent.lines());
    EXPECT_EQ(store.runState(), "0");
    const qv::test::Samples told = qv::test::samplesOf(qv::test::readFile(metrics));
    EXPECT_EQ(qv::test::sampleOr(told, "quorvane_run_exit_status"), 1);
    EXPECT_EQ(qv::test::sampleOr(told, "quorvane_last_full_cycle_timestamp_seconds"), 0);
    if (qv::test::installed("promtool")) {
        EXPECT_EQ(qv::test::promtoolRefusal(metrics), "");
    }
}

// The server of the back and ERP databases goes away in the middle of a collection. Without a
// display the agent ends by itself (it would otherwise idle, unseen, for ever), and the next
// run collects everything exactly once.
TEST(Program, AHeadlessAgentEndsWhenItsDatabasesGoAwayAndTheNextRunCollectsAll)
{
    TerminalStore store(2, 4); // ERP and back on instance 4, which the test stops
    store.fillSample(1, 150, 5);
    store.fillSample(2, 150, 5);
    Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
    ASSERT_TRUE(agent.waitForLine("127.0.0.2 連線正常...!", 120s));
    // The server dies at once (a graceful stop could let the collection finish first).
    int server = 0;
    std::ifstream(qv::test::Bed::root() + "/inst4/firebird.pid") >> server;
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    const auto status = agent.wait(120s);
    EXPECT_EQ(qv::test::Bed::run("start-one 4"), 0);
    ASSERT_TRUE(status.has_value()) << "the agent did not end by itself";
    EXPECT_EQ(*status, 3);
    // The activity log keeps its own lines (the failure text went to standard error): it
    // ends where Timer3 could not open the ERP database.
    const std::string out = logOf(agent);
    EXPECT_EQ(out.substr(out.size() - std::min<std::size_t>(out.size(), 10)), "Timer3...\n") << out;
    EXPECT_TRUE(summaryOf(agent).ends_with("; exit status 3")) << summaryOf(agent);

    Process next(QUORVANE_EXECUTABLE, {}, environment(store));
    const auto nextStatus = next.wait(300s);
    ASSERT_TRUE(nextStatus.has_value());
    EXPECT_EQ(*nextStatus, kPostingWithoutTables) << joined(next.lines());
    qv::test::expectBackMirrorsFronts(store);
}

// Two agents from two configuration folders on one store, started one after the other in
// both orders: the second finds the first's lease, watches it until it sees a renewal, says
// which host holds the store, and ends with status 6 touching nothing; the first runs to its
// end and collects exactly.
TEST(Program, ASecondAgentOnTheSameStoreEndsWhileTheFirstRuns)
{
    for (const bool firstFromCopy : {false, true}) {
        SCOPED_TRACE(firstFromCopy ? "the copied folder's agent first" : "the store's own folder's agent first");
        auto made = sampleStore(40);
        TerminalStore& store = *made;
        store.setRunState("0");
        // Renewals every 2.5 s: the second agent sees one well before the first collects.
        store.write("quorvane.ini", "[agent]\nLEASE_SECONDS=10\n");
        const CopiedFolder copy(store);
        const auto& firstFolder = firstFromCopy ? copy.path : store.folder();
        const auto& secondFolder = firstFromCopy ? store.folder() : copy.path;
        // The first agent's timers tick every 6 s: after its handshake it waits that long
        // before it collects.
        auto slow = environment(firstFolder);
        slow["QUORVANE_TICK_MS"] = "6000";
        Process first(QUORVANE_EXECUTABLE, {}, slow);
        ASSERT_TRUE(first.waitForLine("---------state: 0", 60s));
        qv::test::Row lease;
        for (int i = 0; i < 200 && (lease.empty() || lease.at("HOLDER") == "<null>"); ++i) {
            std::this_thread::sleep_for(50ms);
            lease = leaseRow(store);
        }
        ASSERT_FALSE(lease.empty() || lease.at("HOLDER") == "<null>") << "the first agent did not claim the lease";
        EXPECT_EQ(lease.at("HOST_NAME"), hostName());
        const auto before = storeRows(store);

        Process second(QUORVANE_EXECUTABLE, {}, environment(secondFolder));
        ASSERT_EQ(second.wait(60s), std::optional<int>(6));
        const std::string log = logOf(second);
        const std::string begins = "Timer1...\n-----------------------0\n---------state: 2\n另一轉檔程式持有租約:" +
                                   lease.at("HOST_NAME") + " (pid " + lease.at("PROCESS_ID") + ") 最後回應";
        EXPECT_EQ(log.rfind(begins, 0), 0u) << log;
        EXPECT_TRUE(log.ends_with(",觀察10秒..\n" + heldLine(lease) + "\n")) << log;
        EXPECT_TRUE(summaryOf(second).ends_with("; exit status 6")) << summaryOf(second);
        EXPECT_TRUE(storeRows(store) == before) << "the second agent changed the store";
        qv::test::Row after = leaseRow(store);
        for (const char* column : {"HOLDER", "HOST_NAME", "PROCESS_ID", "MACHINE", "STARTED", "LEASE_SECONDS"})
            EXPECT_EQ(after.at(column), lease.at(column)) << column;
        // The comparison above only counts while the first agent has not begun to collect.
        ASSERT_FALSE(first.waitForLine("Timer2...", 1ms)) << "the first agent collected during the check";

        ASSERT_EQ(first.wait(120s), std::optional<int>(0));
        EXPECT_TRUE(postedAll(first)) << summaryOf(first);
        qv::test::expectBackMirrorsFronts(store);
        EXPECT_EQ(store.runState(), "0");
        EXPECT_EQ(leaseRow(store).at("HOLDER"), "<null>");
    }
}

// An agent killed in the middle of its collection leaves its lease behind. Its process on
// this machine is gone, so the next agent takes the lease over at once. A holder on another
// machine cannot be looked at: the next agent watches the lease for the holder's own limit
// (quorvane.ini LEASE_SECONDS of the killed agent, 30 s; the next agent's own would be
// 120 s) on its own clock, sees no renewal, and takes it over. Either way that run ends exact.
TEST(Program, AKilledAgentsLeaseIsTakenOver)
{
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "the holder on another machine" : "the holder on this machine");
        auto made = sampleStore(150);
        TerminalStore& store = *made;
        store.write("quorvane.ini", "[agent]\nLEASE_SECONDS=30\n");
        {
            Process killed(QUORVANE_EXECUTABLE, {}, environment(store));
            // The lease is held from the handshake on: killed as it reaches its first terminal.
            ASSERT_TRUE(killed.waitForLine("127.0.0.2 連線正常...!", 120s));
            killed.signal(SIGKILL);
            ASSERT_EQ(killed.wait(30s), std::optional<int>(-SIGKILL));
        }
        std::filesystem::remove(store.folder() / "quorvane.ini");
        qv::db::Connection erp = store.erp.connect();
        const qv::test::Row lease = leaseRow(store);
        ASSERT_FALSE(lease.empty());
        EXPECT_EQ(lease.at("HOST_NAME"), hostName());
        EXPECT_EQ(lease.at("LEASE_SECONDS"), "30");
        EXPECT_NE(::kill(std::stoi(lease.at("PROCESS_ID")), 0), 0); // the holder is gone
        if (elsewhere)
            erp.execute("UPDATE QUORVANE_LEASE SET MACHINE = 'another machine'");
        const qv::test::Row stale = leaseRow(store);
        const auto begun = std::chrono::steady_clock::now();
        Process next(QUORVANE_EXECUTABLE, {}, environment(store));
        ASSERT_EQ(next.wait(300s), std::optional<int>(0));
        EXPECT_TRUE(postedAll(next)) << summaryOf(next);
        const std::string watched = elsewhere ? watchLine(stale, 30) + "\n" : "";
        EXPECT_EQ(logOf(next).rfind("Timer1...\n-----------------------0\n---------state: 2\n" + watched +
                                        takeOverLine(stale) + "\nTimer2...\n",
                                    0),
                  0u)
            << logOf(next);
        if (elsewhere) {
            EXPECT_GE(std::chrono::steady_clock::now() - begun, 30s);
        }
        qv::test::expectBackMirrorsFronts(store);
        EXPECT_EQ(store.runState(), "0");
        EXPECT_EQ(leaseRow(store).at("HOLDER"), "<null>");
    }
}

// A second machine whose handshake fails (a wrong back password, a back database that does
// not open) while the first agent works ends with status 2 and leaves the run state to the
// agent at work, which posts its day.
TEST(Program, ASecondAgentWhoseHandshakeFailsLeavesTheRunStateAlone)
{
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
    };
    const Case cases[] = {
        {"a wrong password in login.ini",
         [](const std::filesystem::path& folder) { std::ofstream(folder / "login.ini") << "[login]\npassword=wrong\n"; }},
        {"a back database that does not exist",
         [](const std::filesystem::path& folder) {
             std::ofstream(folder / "FormPosTran.ini") << "[Con]\nSource=" << qv::test::Bed::host(1)
                                                       << ":/nonexistent/back.fdb\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = sampleStore(40);
        TerminalStore& store = *made;
        store.setRunState("0");
        const CopiedFolder copy(store);
        c.spoil(copy.path);
        // The first agent's timers tick every 6 s: after its handshake it waits that long
        // before it collects.
        auto slow = environment(store);
        slow["QUORVANE_TICK_MS"] = "6000";
        Process first(QUORVANE_EXECUTABLE, {}, slow);
        ASSERT_TRUE(first.waitForLine("---------state: 0", 60s));
        for (int i = 0; i < 200 && store.runState() != "2"; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(store.runState(), "2");

        Process second(QUORVANE_EXECUTABLE, {}, environment(copy.path));
        ASSERT_EQ(second.wait(60s), std::optional<int>(2)) << joined(second.lines());
        EXPECT_NE(logOf(second).find("Timer1 Error..!"), std::string::npos) << logOf(second);
        EXPECT_EQ(store.runState(), "2");
        ASSERT_FALSE(first.waitForLine("Timer3...", 1ms)) << "the first agent posted before the check";

        ASSERT_EQ(first.wait(120s), std::optional<int>(0));
        EXPECT_TRUE(postedAll(first)) << summaryOf(first);
        EXPECT_EQ(store.runState(), "0");
        qv::test::expectBackMirrorsFronts(store);
    }
}
