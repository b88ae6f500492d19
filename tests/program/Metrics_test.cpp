// The agent's metrics file as Prometheus meets it: promtool accepts what every kind of run
// writes, its values are those of the run's summary line, node_exporter's textfile collector
// serves them, and a run killed midway leaves the file before it whole.

#include "AgentEnvironment.h"
#include "AgentFixture.h"
#include "Process.h"
#include "MetricsText.h"
#include "TerminalStore.h"

#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using qv::test::AgentStore;
using qv::test::Process;
using qv::test::Samples;
using qv::test::installed;
using qv::test::promtoolRefusal;
using qv::test::readFile;
using qv::test::sampleOr;
using qv::test::samplesOf;
using qv::test::TerminalStore;
using qv::test::environment;
namespace fs = std::filesystem;

namespace {

// The summary line's numbers by the metric that tells each; also the seconds and the status.
struct Summary {
    std::map<std::string, double> counts;
    long seconds = -1;
    int status = -1;
};
std::optional<Summary> summaryOf(const Process& agent)
{
    static const std::regex line(
        "summary: terminals ([0-9]+) reached, ([0-9]+) unreachable, ([0-9]+) failed; ([0-9]+) rows collected, "
        "([0-9]+) held back; sales ([0-9]+) posted, ([0-9]+) failed, ([0-9]+) skipped; side rows ([0-9]+) posted, "
        "([0-9]+) held back; stages held ([0-9]+)(; collection ended at a failure)?(; posting ended at a failure)?; "
        "([0-9]+) s; exit status ([0-9]+)");
    static const char* const names[] = {
        "quorvane_run_terminals_reached", "quorvane_run_terminals_unreachable", "quorvane_run_terminals_failed",
        "quorvane_run_rows_collected",    "quorvane_run_rows_held_back",        "quorvane_run_sales_posted",
        "quorvane_run_sales_failed",      "quorvane_run_sales_skipped",         "quorvane_run_side_rows_posted",
        "quorvane_run_side_rows_held_back", "quorvane_run_posting_stages_held"};
    for (const auto& l : agent.lines()) {
        std::smatch m;
        if (!std::regex_match(l, m, line))
            continue;
        Summary s;
        for (std::size_t i = 0; i < std::size(names); ++i)
            s.counts[names[i]] = std::stod(m[i + 1]);
        s.counts["quorvane_run_collection_ended_at_failure"] = m[12].matched ? 1 : 0;
        s.counts["quorvane_run_posting_ended_at_failure"] = m[13].matched ? 1 : 0;
        s.seconds = std::stol(m[14]);
        s.status = std::stoi(m[15]);
        return s;
    }
    return std::nullopt;
}

// Checks a run's file against its summary line: every count, the exit status, the duration
// (the summary's whole seconds), and times that follow from each other.
void expectMatchesSummary(const Samples& file, const Summary& summary)
{
    for (const auto& [name, value] : summary.counts)
        EXPECT_EQ(sampleOr(file, name), value) << name;
    EXPECT_EQ(file.at("quorvane_run_exit_status"), summary.status);
    const double duration = file.at("quorvane_run_duration_seconds");
    EXPECT_GE(duration, static_cast<double>(summary.seconds));
    EXPECT_LT(duration, static_cast<double>(summary.seconds) + 1.5);
    const double start = file.at("quorvane_run_start_timestamp_seconds"), end = file.at("quorvane_run_end_timestamp_seconds");
    EXPECT_NEAR(end - start, duration, 0.5);
    const double now = static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
    EXPECT_NEAR(end, now, 120);
}

// The configuration's quorvane.ini names the metrics file, in a folder of its own.
fs::path metricsFileOf(const AgentStore& store)
{
    const fs::path folder = store.folder() / "metrics";
    fs::create_directories(folder);
    return folder / "quorvane.prom";
}
void nameMetricsFile(AgentStore& store, const fs::path& file)
{
    store.write("quorvane.ini", "[agent]\nMETRICS_FILE=" + file.string() + "\n");
}

// A free TCP port on the loopback (free when asked).
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// The body of GET path from 127.0.0.1:port; none when nothing answers.
std::optional<std::string> httpGet(int port, const std::string& path)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return std::nullopt;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    [[maybe_unused]] auto sent = ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<std::size_t>(n));
    ::close(s);
    const auto body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") > response.find("\r\n") || body == std::string::npos)
        return std::nullopt;
    return response.substr(body + 4);
}

// A store of two terminals filled from the sample plan (few sales), with the posting side for
// them and for the hosts of further terminals.
std::unique_ptr<TerminalStore> sampleStore(const std::vector<std::string>& furtherHosts = {})
{
    auto store = std::make_unique<TerminalStore>(2);
    qv::sample::SampleOptions options;
    options.sales = 8;
    options.linesPerSale = 3;
    std::vector<std::string> hosts;
    for (int t = 1; t <= store->terminals; ++t) {
        store->fillSample(t, options);
        hosts.push_back(store->host(t));
    }
    hosts.insert(hosts.end(), furtherHosts.begin(), furtherHosts.end());
    store->prepareSamplePosting(options, hosts);
    return store;
}

std::string terminalLabels(const char* number, const std::string& address)
{
    return std::string("{terminal=\"") + number + "\",address=\"" + address + "\"}";
}

} // namespace

// Three runs on one store: a good one, whose file node_exporter serves; one killed in its
// posting, which leaves that file as it was; and one whose start-up fails, which tells so and
// keeps the good run's times.
TEST(Metrics, AGoodRunAKilledOneAndAFailedStartUp)
{
    if (!installed("promtool") || !installed("prometheus-node-exporter"))
        GTEST_SKIP() << "needs promtool and prometheus-node-exporter (scripts/install-deps)";
    auto store = sampleStore();
    const fs::path file = metricsFileOf(*store);
    nameMetricsFile(*store, file);

    Process good(QUORVANE_EXECUTABLE, {}, environment(*store));
    ASSERT_EQ(good.wait(120s), std::optional<int>(0));
    const std::string goodText = readFile(file);
    EXPECT_EQ(promtoolRefusal(file), "");
    const Samples goodRun = samplesOf(goodText);
    const auto summary = summaryOf(good);
    ASSERT_TRUE(summary.has_value());
    expectMatchesSummary(goodRun, *summary);
    EXPECT_GT(goodRun.at("quorvane_run_sales_posted"), 0);
    const double goodEnd = goodRun.at("quorvane_run_end_timestamp_seconds");
    EXPECT_EQ(goodRun.at("quorvane_last_full_cycle_timestamp_seconds"), goodEnd);
    EXPECT_EQ(goodRun.at("quorvane_last_success_timestamp_seconds"), goodEnd);
    for (const auto& [number, terminal] : {std::pair{"01", 1}, std::pair{"02", 2}}) {
        const std::string labels = terminalLabels(number, store->host(terminal));
        EXPECT_EQ(sampleOr(goodRun, "quorvane_terminal_reached" + labels), 1) << labels;
        EXPECT_EQ(sampleOr(goodRun, "quorvane_terminal_collection_failed" + labels), 0) << labels;
    }

    {
        // node_exporter on a port of its own, its textfile collector alone, on a folder of its
        // own that links to the file (as a store wires it).
        const fs::path textfiles = store->folder() / "textfiles";
        fs::create_directories(textfiles);
        fs::create_symlink(file, textfiles / "quorvane.prom");
        const int port = freePort();
        Process exporter("/usr/bin/prometheus-node-exporter",
                         {"--web.listen-address=127.0.0.1:" + std::to_string(port), "--collector.disable-defaults",
                          "--collector.textfile", "--collector.textfile.directory=" + textfiles.string()},
                         {});
        std::optional<std::string> scraped;
        for (const auto deadline = std::chrono::steady_clock::now() + 20s;
             !scraped && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms))
            scraped = httpGet(port, "/metrics");
        ASSERT_TRUE(scraped.has_value()) << "node_exporter did not answer on port " << port;
        const Samples served = samplesOf(*scraped);
        EXPECT_EQ(sampleOr(served, "node_textfile_scrape_error"), 0);
        for (const auto& [name, value] : goodRun) {
            ASSERT_TRUE(served.count(name)) << name << " is not served";
            // node_exporter prints values in its own way: compare as numbers, to the
            // millisecond of a time stamp.
            EXPECT_NEAR(served.at(name), value, 1e-3) << name;
        }
        EXPECT_EQ(sampleOr(served, "quorvane_run_sales_posted"), summary->counts.at("quorvane_run_sales_posted"));
        exporter.signal(SIGTERM);
        exporter.wait(10s);
    }

    // Killed in its posting: the file stays the good run's, byte for byte.
    {
        Process killed(QUORVANE_EXECUTABLE, {}, environment(*store));
        ASSERT_TRUE(killed.waitForLine("Timer3...", 60s));
        killed.signal(SIGKILL);
        ASSERT_EQ(killed.wait(30s), std::optional<int>(-SIGKILL));
    }
    EXPECT_EQ(readFile(file), goodText);

    // A start-up that fails (the ERP database is gone) tells its status and keeps the times.
    store->write("connections.ini", "[Druvik]\nDatabase=127.0.0.1:/nonexistent/erp.fdb\n");
    Process failed(QUORVANE_EXECUTABLE, {}, environment(*store));
    ASSERT_EQ(failed.wait(60s), std::optional<int>(1));
    EXPECT_EQ(promtoolRefusal(file), "");
    const Samples failedRun = samplesOf(readFile(file));
    EXPECT_EQ(failedRun.at("quorvane_run_exit_status"), 1);
    EXPECT_GE(failedRun.at("quorvane_run_end_timestamp_seconds"), goodEnd);
    EXPECT_EQ(failedRun.at("quorvane_last_full_cycle_timestamp_seconds"), goodEnd);
    EXPECT_EQ(failedRun.at("quorvane_last_success_timestamp_seconds"), goodEnd);
    // What a failed start-up does not know is not told.
    EXPECT_EQ(failedRun.count("quorvane_run_sales_posted"), 0u);
    // No temporary file of the killed run or the others stays beside the file.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path(), file);
}

// A run with rows held back in collection and posting, a terminal whose collection fails, one
// that answers without a database server and one that does not answer: every terminal as it
// went, and the counts of the summary line.
TEST(Metrics, ARunWithAFailedTerminalAndHeldRows)
{
    if (!installed("promtool"))
        GTEST_SKIP() << "needs promtool (scripts/install-deps)";
    const std::string noServer = "127.0.0.9"; // answers echo, no database server there
    const std::string noEcho = "198.51.100.1"; // a documentation address: no echo comes back
    auto store = sampleStore({noServer, noEcho});
    // Terminal 1: a card slip whose number the back column cannot take (held back).
    store->frontExec(1, "ALTER TABLE CREDIT_CARD ALTER CARD_NO TYPE VARCHAR(40)");
    store->frontExec(1, "INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, CARD_NO, TRANS_AMOUNT) VALUES ('113/03/15', "
                        "'T1-0007', '4000123412341234123412341234', '100')");
    // Terminal 2: its sales headers refuse their done marks (its collection fails).
    store->frontExec(2, "CREATE EXCEPTION NOT_NOW 'the till keeps its marks for now'");
    store->frontExec(2, "CREATE TRIGGER NO_DONE_MARK FOR LOC_MAIN BEFORE UPDATE AS BEGIN "
                        "IF (NEW.TRN_CODE = 'Y') THEN EXCEPTION NOT_NOW; END");
    // A gift in the back whose date does not convert (held back in the posting).
    {
        qv::db::Connection back = store->back.connect();
        back.execute("INSERT INTO POS_GIVE (SAL_DATE, SAL_NO, MCH_NO, SORD, SAL_AMT, QTY, PRICE) "
                     "VALUES ('11x/03/15', 'T1-0009', '01', 1, 10, 1, 10)");
    }
    const fs::path file = metricsFileOf(*store);
    nameMetricsFile(*store, file);

    Process agent(QUORVANE_EXECUTABLE, {}, environment(*store));
    ASSERT_TRUE(agent.wait(180s).has_value());
    EXPECT_EQ(promtoolRefusal(file), "");
    const Samples run = samplesOf(readFile(file));
    const auto summary = summaryOf(agent);
    ASSERT_TRUE(summary.has_value());
    expectMatchesSummary(run, *summary);
    for (const char* held : {"quorvane_run_rows_held_back", "quorvane_run_side_rows_held_back", "quorvane_run_terminals_failed"})
        EXPECT_GT(run.at(held), 0) << held;

    struct Expected {
        const char* number;
        std::string address;
        int answered, reached, failed;
    };
    const Expected terminals[] = {
        {"01", store->host(1), 1, 1, 0},
        {"02", store->host(2), 1, 1, 1},
        {"03", noServer, 1, 0, 0},
        {"04", noEcho, 0, 0, 0},
    };
    const auto value = [&](const std::string& key) { return sampleOr(run, key); };
    for (const Expected& t : terminals) {
        const std::string labels = terminalLabels(t.number, t.address);
        SCOPED_TRACE(labels);
        EXPECT_EQ(value("quorvane_terminal_answered" + labels), t.answered);
        EXPECT_EQ(value("quorvane_terminal_reached" + labels), t.reached);
        EXPECT_EQ(value("quorvane_terminal_collection_failed" + labels), t.failed);
    }
}

// A metrics file that cannot be written is one line on standard error: the run, its summary
// and its status are those of a run without one.
TEST(Metrics, AFileThatCannotBeWrittenChangesNothingElse)
{
    AgentStore store;
    store.writeConfig();
    store.setRunState("0");
    for (const char* schema : {"erp.sql", "back.sql"}) {
        qv::db::Connection c = std::string(schema) == "erp.sql" ? store.erp.connect() : store.back.connect();
        qv::sample::applySchema(c, qv::sample::defaultSiteFolder() / schema);
    }
    const fs::path file = store.folder() / "no-such-folder" / "quorvane.prom";
    nameMetricsFile(store, file);
    testing::internal::CaptureStderr();
    std::optional<int> status;
    std::optional<Summary> summary;
    {
        Process agent(QUORVANE_EXECUTABLE, {}, environment(store));
        status = agent.wait(60s);
        summary = summaryOf(agent);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, std::optional<int>(0));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->status, 0);
    EXPECT_NE(err.find("quorvane: the metrics file was not written: cannot create a file beside " + file.string()),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(file.parent_path()));
}
