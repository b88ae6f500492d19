/*
 * Checks how the agent starts: which mode its arguments choose, where its terminals and settings
 * come from, and what stops it. Most tests put configuration files into an AgentStore, build an
 * agent on that folder and call FormCreate, whose result says whether the start succeeded. They
 * then read the agent's state and what the display was told. The checks of the argument, the
 * configuration folder and the folder lock call their functions directly, without an agent.
 */
#include "AgentFixture.h"

#include "app/ConfigFolder.h"
#include "app/Settings.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::AgentStore;

// Only the first argument counts, and it must be the letter a in either case, alone or after a
// single dash. Hence {"x", "a"} and "--a" select normal mode.
TEST(Startup, FirstArgumentSelectsSingleTerminalMode)
{
    struct Case {
        std::vector<std::string> args;
        bool single;
    };
    const Case cases[] = {
        {{"a"}, true},     {{"-a"}, true},   {{"A"}, true},      {{"-A"}, true},     {{"a", "x"}, true},
        {{}, false},       {{"/a"}, false},  {{"--a"}, false},   {{"x", "a"}, false}, {{"ab"}, false},
    };
    for (const auto& c : cases) {
        // front() must not be called on an empty list, and one case has no arguments.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        EXPECT_EQ(app::singleTerminalMode(c.args), c.single);
    }
}

TEST(Startup, SingleTerminalModeBuildsOneTerminalFromTheMachineNumber)
{
    struct Case {
        const char* what;
        const char* file; // nullptr: no mch_no.txt
        bool starts;
        const char* display;
    };
    // A missing file and an empty one differ: without the file the agent starts with an empty
    // number, while a file that has no line stops the start. Only the first line is used, so "
    // \t07  \r\n08\n" gives "07".
    const Case cases[] = {
        {"no file", nullptr, true, ",[127.0.0.1]"},
        {"first line trimmed, the rest ignored", " \t07  \r\n08\n", true, "07,[127.0.0.1]"},
        {"empty first line", "\n09\n", true, ",[127.0.0.1]"},
        {"a file without any line", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case keeps the mch_no.txt of one from being seen by the next.
        AgentStore store;
        // No ERP database is needed in this mode: the registry names none.
        if (c.file)
            store.write("mch_no.txt", c.file);
        auto agent = store.makeAgent({"-A"});
        ASSERT_EQ(agent->FormCreate(), c.starts);
        // After a refused start there is no roster or timer state to check.
        if (!c.starts)
            continue;
        ASSERT_EQ(agent->state().roster.size(), 1u);
        EXPECT_EQ(agent->state().roster[0].host, "127.0.0.1");
        EXPECT_EQ(store.display.roster(), std::vector<std::string>{c.display});
        EXPECT_TRUE(agent->timers().enabled(app::Timers::Timer1));
        EXPECT_FALSE(agent->timers().enabled(app::Timers::Timer2));
    }
}

TEST(Startup, NormalModeReadsTheRosterFromMchItemAsStored)
{
    AgentStore store;
    store.writeConfig();
    // The second address has two trailing blanks, which would be lost if the host were trimmed the
    // way the machine number is.
    store.makeRoster({"127.0.0.2", "127.0.0.3  "});
    auto agent = store.makeAgent();
    ASSERT_TRUE(agent->FormCreate());
    ASSERT_EQ(agent->state().roster.size(), 2u);
    EXPECT_EQ(agent->state().roster[1].host, "127.0.0.3  "); // trailing blanks kept
    EXPECT_EQ(store.display.roster(), (std::vector<std::string>{"01,[127.0.0.2]", "02,[127.0.0.3  ]"}));
    EXPECT_TRUE(agent->databases().SQLConnection1.isOpen()); // left open for Timer1
}

TEST(Startup, NormalModeWithAnEmptyTableHasNoTerminals)
{
    AgentStore store;
    store.writeConfig();
    store.makeRoster({});
    auto agent = store.makeAgent();
    // An empty table is no failure: the start succeeds and leaves the roster empty, unlike a
    // database that cannot be opened.
    ASSERT_TRUE(agent->FormCreate());
    EXPECT_TRUE(agent->state().roster.empty());
}

TEST(Startup, NormalModeWithoutTheErpDatabaseEndsSilently)
{
    AgentStore store;
    store.writeConfig();
    // The path leads into a folder that does not exist, so the ERP database cannot be opened.
    store.write("connections.ini", "[Druvik]\nDatabase=" + qv::test::Bed::host(1) + ":/nonexistent/erp.fdb\n");
    auto agent = store.makeAgent();
    EXPECT_FALSE(agent->FormCreate());
    // The refusal is told by the return value alone, with nothing in the log.
    EXPECT_TRUE(store.display.log().empty());
}

TEST(Startup, SettingsFollowTheIniDefaults)
{
    struct Case {
        const char* what;
        const char* tranIni; // nullptr: no FormPosTran.ini
        const char* source;
        const char* tempid;
    };
    // The default stands in for a missing key, not for an empty value: "tempid=" gives "", no
    // tempid line gives "2999". Section and key names match in any case, and blanks around the
    // source are dropped.
    const Case cases[] = {
        {"file missing", nullptr, "", "2999"},
        {"tempid present but empty", "[Con]\nSource = 127.0.0.1:/b.fdb \ntempid=\n", "127.0.0.1:/b.fdb", ""},
        {"tempid missing", "[CON]\nSOURCE=x\n", "x", "2999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AgentStore store;
        if (c.tranIni)
            store.write("FormPosTran.ini", c.tranIni);
        // With the machine number and the argument "a" the agent starts in single-terminal mode,
        // so no database is needed to look at the settings.
        store.write("mch_no.txt", "01\n");
        auto agent = store.makeAgent({"a"});
        ASSERT_TRUE(agent->FormCreate());
        EXPECT_EQ(store.display.posPath(), c.source);
        EXPECT_EQ(store.display.locPath(), "C:\\PROG\\DATA\\POS_LOC.GDB");
        EXPECT_EQ(agent->state().fallbackProduct, c.tempid);
    }
}

// The paths are shown for a person to read (Big5 converted), while the connections use the
// bytes as read.
TEST(Startup, PathsAreShownConvertedAndUsedAsRead)
{
    // Records the paths as the view receives them. It is declared before the display and the agent
    // that use it, so it is destroyed after them.
    struct PathsView : base::NullView {
        void pathsChanged(const std::string& p, const std::string& l) override
        {
            pos = p;
            loc = l;
        }
        std::string pos, loc;
    } view;
    AgentStore store;
    const std::string back = "127.0.0.1:/\xB8\xEA\xAE\xC6/back.fdb"; // 資料 in Big5
    store.write("FormPosTran.ini", "[Con]\nSource=" + back + "\n");
    // The second byte of both characters lies in the ASCII range (0x65 and 0x78), so the
    // conversion has to take bytes in pairs and not only those above 0x7F.
    store.write("host2pos.ini", "[default]\nPOS_LOC=/\xAB\x65\xA5\x78/POS_LOC.GDB\n"); // 前台
    store.write("mch_no.txt", "01\n");
    base::Display display(view, nullptr);
    app::Agent agent(store.folder(), {"a"}, store.clock, display, std::chrono::milliseconds(6000));
    ASSERT_TRUE(agent.FormCreate());
    EXPECT_EQ(view.pos, "127.0.0.1:/資料/back.fdb");
    EXPECT_EQ(view.loc, "/前台/POS_LOC.GDB");
    // Only the view gets converted text. The settings and the display's own posPath still hold the
    // bytes of the file, which a connection needs to find the database.
    EXPECT_EQ(agent.settings().source, back);
    EXPECT_EQ(display.posPath(), back);
}

TEST(Startup, TheConfigurationFolderIsNeverTheWorkingDirectory)
{
    const char* home = std::getenv("QUORVANE_HOME");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    // Afterwards home only tells whether the variable was set, as unset and empty are different
    // states to restore.
    const std::string saved = home ? home : "";
    ::unsetenv("QUORVANE_HOME");
    // With neither the variable nor a usable program path, the lookup throws and does not fall
    // back on the current directory.
    EXPECT_THROW(app::configFolder("/nonexistent/exe"), app::ConfigFolderError);
    ::setenv("QUORVANE_HOME", "/opt/store", 1);
    EXPECT_EQ(app::configFolder("/nonexistent/exe"), std::filesystem::path("/opt/store"));
    if (home)
        ::setenv("QUORVANE_HOME", saved.c_str(), 1);
    else
        ::unsetenv("QUORVANE_HOME");
}

TEST(Startup, OneAgentPerConfigurationFolder)
{
    AgentStore store;
    auto first = app::FolderLock::tryAcquire(store.folder());
    ASSERT_TRUE(first.has_value());
    // A taken lock is an empty result, not an exception. A POSIX record lock belongs to the
    // process and would let this second attempt through.
    EXPECT_FALSE(app::FolderLock::tryAcquire(store.folder()).has_value()); // also within one process
    first.reset();
    // The lock is free again once its holder is reset. The one taken here is a temporary and ends
    // with the statement.
    EXPECT_TRUE(app::FolderLock::tryAcquire(store.folder()).has_value());
    // A folder that does not exist throws, which keeps a wrong path apart from an agent that is
    // already running.
    EXPECT_THROW(app::FolderLock::tryAcquire("/nonexistent/folder"), app::ConfigFolderError);
}
