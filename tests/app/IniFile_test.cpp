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
