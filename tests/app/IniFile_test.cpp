#include "app/IniFile.h"

#include <gtest/gtest.h>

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
