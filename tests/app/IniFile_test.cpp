#include "app/IniFile.h"
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace qv::app;

TEST(IniFile, FollowsTheUsualSemantics)
{
    const IniFile ini = IniFile::parse("; comment\r\n"
                                       "[Default]\r\n"
                                       "POS_LOC =  C:\\PROG\\DATA\\POS_LOC.GDB  \r\n"
                                       "LOC_PASSWORD=\r\n"
                                       "[con]\n"
                                       "Source=127.0.0.1:/data/back.fdb\n"
                                       "tempid=\n"
                                       "Source=second\n");
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        const char* expected;
    };
    const Case cases[] = {
        {"default", "pos_loc", "x", "C:\\PROG\\DATA\\POS_LOC.GDB"}, // any case, blanks dropped
        {"DEFAULT", "LOC_PASSWORD", "x", ""},                        // present but empty is empty
        {"Con", "tempid", "2999", ""},
        {"Con", "missing", "2999", "2999"},                          // missing key: the default
        {"nosuch", "Source", "d", "d"},                              // missing section: the default
        {"Con", "Source", "", "127.0.0.1:/data/back.fdb"},           // the first of a repeated key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(ini.read(c.section, c.key, c.fallback), c.expected);
    }
}

TEST(IniFile, MissingFileReadsAsEmpty)
{
    const IniFile ini = IniFile::load("/nonexistent/folder/host2pos.ini");
    EXPECT_EQ(ini.read("default", "POS_LOC", "C:\\PROG\\DATA\\POS_LOC.GDB"), "C:\\PROG\\DATA\\POS_LOC.GDB");
}

// A file that is there and cannot be read is never taken for a missing one: the reader says
// which file and why, and never waits on a pipe at its name. (Tests run as root, whom file
// modes do not stop: the other kinds of unreadable stand in.)
TEST(IniFile, AFileThatCannotBeReadIsNotAMissingOne)
{
    const auto folder = std::filesystem::temp_directory_path() / ("qv-unreadable-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "host2pos.ini");
    ASSERT_EQ(::mkfifo((folder / "login.ini").c_str(), 0600), 0);
    std::ofstream(folder / "quorvane.ini") << "[agent]\nLEASE_SECONDS=30\n";
    struct Case {
        const char* file;
        const char* why; // empty: read
    };
    const Case cases[] = {
        {"host2pos.ini", "cannot be read: a folder stands at its name"},
        {"login.ini", "cannot be read: it is not a regular file"},
        {"quorvane.ini", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            const IniFile ini = IniFile::load(folder / c.file);
            EXPECT_STREQ(c.why, "");
            EXPECT_EQ(ini.read("agent", "LEASE_SECONDS", ""), "30");
        } catch (const UnreadableFile& e) {
            EXPECT_NE(std::string(e.what()).find((folder / c.file).string() + " " + c.why), std::string::npos)
                << e.what();
            EXPECT_STRNE(c.why, "");
        }
    }
    EXPECT_THROW(readSettings(folder), UnreadableFile);     // host2pos.ini: the start stops
    EXPECT_THROW(readBackPassword(folder), UnreadableFile); // login.ini: the handshake fails
    EXPECT_TRUE(readMetricsPath(folder).empty());
    std::filesystem::create_directories(folder / "mch_no.txt");
    EXPECT_THROW(readMachineNumber(folder), UnreadableFile);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(readMachineNumber(folder), "");
}

// Every line that is not blank or a comment, numbered from 1, for a check of the file.
TEST(IniFile, TellsEachLineWithItsNumber)
{
    const IniFile ini =
        IniFile::parse("orphan=1\n; note\n[Agent]\nLEASE_SECONDS = 30\n\nstray text\nlease_seconds=40\n");
    using Kind = IniFile::Line::Kind;
    const std::vector<std::tuple<Kind, int, std::string, std::string, std::string>> expected = {
        {Kind::Key, 1, "", "orphan", "1"},
        {Kind::Section, 3, "Agent", "", ""},
        {Kind::Key, 4, "Agent", "LEASE_SECONDS", "30"},
        {Kind::Other, 6, "Agent", "", "stray text"},
        {Kind::Key, 7, "Agent", "lease_seconds", "40"},
    };
    ASSERT_EQ(ini.lines().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const IniFile::Line& l = ini.lines()[i];
        EXPECT_EQ(std::tie(l.kind, l.number, l.section, l.key, l.value), expected[i]) << "line " << l.number;
    }
    EXPECT_EQ(ini.read("agent", "LEASE_SECONDS", ""), "30"); // the first occurrence counts
    EXPECT_EQ(ini.read("", "orphan", "none"), "none");       // before any section: no key
}

TEST(IniFile, KeepsBytesOfValues)
{
    const IniFile ini = IniFile::parse("[login]\npassword=p\xB3\x5C=x\n");
    EXPECT_EQ(ini.read("login", "password", ""), "p\xB3\x5C=x");
}

// Files saved by common editors: a UTF-8 byte-order mark, values in double quotes.
TEST(IniFile, ReadsFilesAsStorePcsWriteThem)
{
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        const char* key;
        std::string expected;
    };
    const Case cases[] = {
        {"a byte-order mark does not hide the first section", "\xEF\xBB\xBF[login]\r\npassword=abc\r\n", "login",
         "password", "abc"},
        {"a UTF-8 file's values are converted to Big5", "\xEF\xBB\xBF[Con]\nSource=127.0.0.1:/\xE8\xB3\x87\xE6\x96\x99/back.fdb\n",
         "Con", "Source", "127.0.0.1:/\xB8\xEA\xAE\xC6/back.fdb"},
        {"without a mark the bytes stay as they are", "[Con]\nSource=/\xB8\xEA\xAE\xC6\n", "Con", "Source",
         "/\xB8\xEA\xAE\xC6"},
        {"one pair of quotes is stripped", "[login]\npassword=\"abc\"\n", "login", "password", "abc"},
        {"only one pair", "[login]\npassword=\"\"abc\"\"\n", "login", "password", "\"abc\""},
        {"a lone quote stays", "[login]\npassword=\"abc\n", "login", "password", "\"abc"},
        {"quotes inside stay", "[login]\npassword=a\"b\"c\n", "login", "password", "a\"b\"c"},
        {"quoted empty value", "[Con]\ntempid=\"\"\n", "Con", "tempid", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IniFile::parse(c.text).read(c.section, c.key, "default"), c.expected);
    }
}

// The agent's own settings: a value that is not what the key takes gives the default, and a
// login rule that cannot be read is taken as the strictest one.
TEST(Settings, WaitLimitsAndFrontLoginRulesReadFromTheirFiles)
{
    struct Case {
        const char* what;
        std::string quorvane; // quorvane.ini
        std::string host;     // host2pos.ini
        int lockSeconds;
        int answerSeconds;
        const char* auth;
        const char* wireCrypt;
    };
    const Case cases[] = {
        {"no files: the defaults", "", "", 60, 300, "", ""},
        {"values as set", "[agent]\nLOCK_TIMEOUT=5\nANSWER_TIMEOUT=90\n",
         "[default]\nLOC_AUTH=Srp\nLOC_WIRE_CRYPT=required\n", 5, 90, "Srp", "Required"},
        {"zero and negatives are not seconds", "[agent]\nLOCK_TIMEOUT=0\nANSWER_TIMEOUT=-3\n", "",
         60, 300, "", ""},
        {"fractions and words are not seconds", "[agent]\nLOCK_TIMEOUT=1.5\nANSWER_TIMEOUT=ten\n", "", 60, 300, "", ""},
        // The watchdog would cut a statement that only waits for a lock: both defaults, a line.
        {"a lock time-out at the answer time-out", "[agent]\nLOCK_TIMEOUT=90\nANSWER_TIMEOUT=90\n", "", 60, 300, "",
         ""},
        {"a lock time-out above a default answer time-out", "[agent]\nLOCK_TIMEOUT=400\n", "", 60, 300, "", ""},
        {"one above the other's default", "[agent]\nANSWER_TIMEOUT=30\n", "", 60, 300, "", ""},
        {"Any and Enabled are the client's own", "", "[default]\nLOC_AUTH=any\nLOC_WIRE_CRYPT=Enabled\n", 60, 300, "",
         ""},
        {"a list of plugins passes", "", "[default]\nLOC_AUTH=Srp256, Srp\nLOC_WIRE_CRYPT=Disabled\n", 60, 300,
         "Srp256, Srp", "Disabled"},
        {"unreadable rules are the strictest", "", "[default]\nLOC_AUTH=Srp;Legacy_Auth\nLOC_WIRE_CRYPT=yes\n", 60,
         300, "Srp", "Required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = std::filesystem::temp_directory_path() / ("qv-settings-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "quorvane.ini") << c.quorvane;
        std::ofstream(folder / "host2pos.ini") << c.host;
        std::vector<std::string> lines;
        const auto limits = readWaitLimits(folder, [&](const std::string& line) { lines.push_back(line); });
        const bool defaultsForced = c.quorvane.find("LOCK_TIMEOUT=90") != std::string::npos ||
                                    c.quorvane.find("LOCK_TIMEOUT=400") != std::string::npos ||
                                    c.quorvane.find("ANSWER_TIMEOUT=30") != std::string::npos;
        EXPECT_EQ(lines.size(), defaultsForced ? 1u : 0u);
        EXPECT_EQ(limits.lockSeconds, c.lockSeconds);
        EXPECT_EQ(limits.answerSeconds, c.answerSeconds);
        const Settings s = readSettings(folder);
        EXPECT_EQ(s.locLogin.authPlugins, c.auth);
        EXPECT_EQ(s.locLogin.wireCrypt, c.wireCrypt);
        std::filesystem::remove_all(folder);
    }
}
