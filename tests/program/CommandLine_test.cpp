// The agent's command line and its start without a display, as a new operator meets them on a
// store's server: asking for help or the version starts nothing, an unknown option is named
// and the run goes on, a start without any display runs offscreen; and the journal's
// priorities on the lines where a stream is the journal.

#include "AgentEnvironment.h"
#include "Process.h"
#include "TerminalStore.h"

#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include <sys/stat.h>

using namespace std::chrono_literals;
using qv::test::AgentStore;
using qv::test::Process;
using qv::test::TerminalStore;
using qv::test::environment;
using qv::test::joined;
using qv::test::storeRows;

namespace {

// Every variable by which Qt would find a display.
const std::vector<std::string> kDisplayVariables = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// One run of the agent: its status, its standard output and its standard error by lines.
struct AgentRun {
    std::optional<int> status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

AgentRun runAgent(const std::string& program, const std::vector<std::string>& arguments,
             const std::map<std::string, std::string>& env, const std::vector<std::string>& unset = {},
             std::chrono::seconds within = 120s)
{
    AgentRun run;
    testing::internal::CaptureStderr();
    {
        Process agent(program, arguments, env, unset);
        run.status = agent.wait(within);
        run.out = agent.lines();
    }
    run.err = linesOf(testing::internal::GetCapturedStderr());
    return run;
}

int linesWith(const std::vector<std::string>& lines, const std::string& text)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// A store of two terminals with unsent sales and the posting side for them.
std::unique_ptr<TerminalStore> storeWithUnsentSales()
{
    auto store = std::make_unique<TerminalStore>(2);
    qv::sample::SampleOptions options;
    options.sales = 8;
    options.linesPerSale = 3;
    for (int t = 1; t <= store->terminals; ++t)
        store->fillSample(t, options);
    store->prepareSamplePosting(options, {store->host(1), store->host(2)});
    store->setRunState("0");
    return store;
}

std::string unmarkedFrontSales(TerminalStore& store, int terminal)
{
    qv::db::Connection front = store.front(terminal);
    return qv::test::scalar(front, "SELECT COUNT(*) FROM LOC_MAIN WHERE TRN_CODE IS DISTINCT FROM 'Y'");
}

std::string backSales(TerminalStore& store)
{
    qv::db::Connection back = store.back.connect();
    return qv::test::scalar(back, "SELECT COUNT(*) FROM POS_MAIN");
}

} // namespace

// --help, -h and --version print and exit 0, whatever the display: nothing starts, no
// database is opened, nothing moves. A DISPLAY whose server does not exist would abort Qt at
// its start; these never get there.
TEST(CommandLine, HelpAndVersionStartNothing)
{
    auto made = storeWithUnsentSales();
    TerminalStore& store = *made;
    const auto before = storeRows(store);
    const std::string unmarked = unmarkedFrontSales(store, 1);
    ASSERT_NE(unmarked, "0");
    struct Display {
        const char* what;
        std::map<std::string, std::string> set;
        std::vector<std::string> unset;
    };
    const Display displays[] = {
        {"the offscreen platform", {{"QT_QPA_PLATFORM", "offscreen"}}, {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"a display without its server", {{"DISPLAY", ":79"}}, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}},
        {"no display", {}, kDisplayVariables},
    };
    struct Case {
        std::vector<std::string> arguments;
        const char* firstLine; // a pattern
    };
    const Case cases[] = {
        {{"--help"}, "Usage: quorvane .*"},
        {{"-h"}, "Usage: quorvane .*"},
        {{"--version"}, "quorvane [0-9]+\\.[0-9]+(\\.[0-9]+)?"},
        // Asked for anywhere, help still starts nothing.
        {{"a", "--help"}, "Usage: quorvane .*"},
    };
    for (const Display& d : displays)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(d.what) + ": " + c.arguments.back());
            auto env = environment(store);
            env.erase("QT_QPA_PLATFORM");
            for (const auto& [k, v] : d.set)
                env[k] = v;
            const AgentRun run = runAgent(QUORVANE_EXECUTABLE, c.arguments, env, d.unset, 30s);
            ASSERT_EQ(run.status, std::optional<int>(0));
            ASSERT_FALSE(run.out.empty());
            EXPECT_TRUE(std::regex_match(run.out.front(), std::regex(c.firstLine))) << run.out.front();
            EXPECT_TRUE(run.err.empty()) << joined(run.err);
            EXPECT_EQ(store.runState(), "0");
        }
    // Nothing moved: the fronts unmarked, no sale in the back, every row as it was.
    EXPECT_EQ(unmarkedFrontSales(store, 1), unmarked);
    EXPECT_EQ(backSales(store), "0");
    EXPECT_TRUE(storeRows(store) == before) << "a run changed the store";
}

// An unknown option is named once on standard error and the run goes on as described (the
// normal mode); a start without any display variable runs offscreen, says so once, and ends
// its run, without Qt's warnings of a headless start (the tray's signal, the runtime folder).
TEST(CommandLine, AnUnknownOptionWarnsAndAStartWithoutADisplayRunsOffscreen)
{
    auto made = storeWithUnsentSales();
    TerminalStore& store = *made;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> unset;
        const char* named; // in exactly one line of standard error
        std::string unmarkedAfter;
    };
    const Case cases[] = {
        {"an unknown option", {"--x"}, {}, "unknown option --x", "0"},
        {"no display", {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"},
         "Qt's offscreen platform", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = environment(store);
        if (!c.unset.empty())
            env.erase("QT_QPA_PLATFORM");
        const AgentRun run = runAgent(QUORVANE_EXECUTABLE, c.arguments, env, c.unset);
        ASSERT_EQ(run.status, std::optional<int>(0)) << joined(run.err) << joined(run.out);
        EXPECT_EQ(linesWith(run.err, c.named), 1) << joined(run.err);
        for (const char* qt : {"QStandardPaths", "systemTrayWindowChanged", "qt."})
            EXPECT_EQ(linesWith(run.err, qt), 0) << joined(run.err);
        // The run went through its whole cycle, in the normal mode: both terminals collected.
        ASSERT_FALSE(run.out.empty());
        EXPECT_EQ(run.out.back().rfind("summary: terminals 2 reached, ", 0), 0u) << run.out.back();
        EXPECT_EQ(linesWith(run.out, "Timer4..."), 1);
        EXPECT_EQ(unmarkedFrontSales(store, 1), c.unmarkedAfter);
        EXPECT_EQ(store.runState(), "0");
    }
    EXPECT_NE(backSales(store), "0");
}

// Where a stream is the journal (JOURNAL_STREAM names its device and inode) each of its lines
// begins with its priority; the other stream, and both without the journal, stay as they were.
TEST(Journal, LinesCarryTheirPriorityOnlyWhereTheStreamIsTheJournal)
{
    AgentStore store;
    store.prepare("0");
    // The handshake fails (status 2), and the metrics file cannot be written: a run with an
    // error, a warning (the unknown option) and a note (no display) on standard error.
    store.write("FormPosTran.ini", "[Con]\nSource=127.0.0.1:/nonexistent/back.fdb\n");
    store.write("quorvane.ini", "[agent]\nMETRICS_FILE=/nonexistent/folder/quorvane.prom\n");
    enum class Journal { Neither, StandardError, StandardOutput, AnotherStream };
    struct Case {
        const char* what;
        Journal journal;
    };
    const Case cases[] = {
        {"no journal", Journal::Neither},
        {"standard error is the journal", Journal::StandardError},
        {"standard output is the journal", Journal::StandardOutput},
        {"JOURNAL_STREAM names another stream", Journal::AnotherStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto env = environment(store);
        env.erase("QT_QPA_PLATFORM");
        std::string program = QUORVANE_EXECUTABLE;
        std::vector<std::string> arguments = {"--x"};
        std::vector<std::string> unset = kDisplayVariables;
        unset.push_back("JOURNAL_STREAM");
        AgentRun run;
        testing::internal::CaptureStderr();
        if (c.journal == Journal::StandardError) {
            // Standard error, inherited by the agent, is the captured file.
            struct stat st {};
            ASSERT_EQ(::fstat(2, &st), 0);
            env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
            unset.pop_back();
        } else if (c.journal == Journal::StandardOutput) {
            // The pipe the agent's standard output is, named by a shell before it becomes the agent.
            arguments.insert(arguments.begin(),
                             {"-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec \"$0\" \"$@\"", program});
            program = "/bin/bash";
        } else if (c.journal == Journal::AnotherStream) {
            env["JOURNAL_STREAM"] = "1:1";
            unset.pop_back();
        }
        {
            Process agent(program, arguments, env, unset);
            run.status = agent.wait(60s);
            run.out = agent.lines();
        }
        run.err = linesOf(testing::internal::GetCapturedStderr());
        ASSERT_EQ(run.status, std::optional<int>(2)) << joined(run.err);
        const bool errJournal = c.journal == Journal::StandardError;
        const bool outJournal = c.journal == Journal::StandardOutput;
        // The one line holding text begins with the prefix and then the text: on standard
        // error after "quorvane: ", on standard output at once.
        const auto expectLine = [](const std::vector<std::string>& lines, const std::string& prefix,
                                   const std::string& text) {
            EXPECT_EQ(linesWith(lines, text), 1) << joined(lines);
            const bool own = text.rfind("summary: ", 0) == 0 || text.rfind("Timer", 0) == 0;
            for (const auto& l : lines) {
                if (l.find(text) != std::string::npos) {
                    EXPECT_EQ(l.rfind(prefix + (own ? text : "quorvane: " + text), 0), 0u) << l;
                }
            }
        };
        expectLine(run.err, errJournal ? "<4>" : "", "unknown option --x");
        expectLine(run.err, errJournal ? "<6>" : "", "no display");
        expectLine(run.err, errJournal ? "<3>" : "", "the metrics file was not written");
        expectLine(run.out, outJournal ? "<6>" : "", "Timer1...");
        expectLine(run.out, outJournal ? "<6>" : "", "Timer1 Error..!");
        // A failed run's summary shows with journalctl -p err.
        expectLine(run.out, outJournal ? "<3>" : "", "summary: terminals 0 reached");
        for (const auto& l : errJournal ? std::vector<std::string>{} : run.err)
            EXPECT_NE(l.rfind('<', 0), 0u) << l;
        for (const auto& l : outJournal ? std::vector<std::string>{} : run.out)
            EXPECT_NE(l.rfind('<', 0), 0u) << l;
    }
}
