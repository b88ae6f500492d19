/*
 * Checks the helpers that build SQL text: doubling quotes, letting only numbers through unquoted,
 * and joining lines.
 */
#include "db/Error.h"
#include "db/SqlText.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(SqlText, QuotedDoublesEverySingleQuote)
{
    EXPECT_EQ(sqlQuote("A01"), "A01");
    EXPECT_EQ(sqlQuote("O'Brien"), "O''Brien");
    EXPECT_EQ(sqlQuote("''"), "''''");
    EXPECT_EQ(sqlQuote("x' OR '1'='1"), "x'' OR ''1''=''1");
    EXPECT_EQ(sqlQuote(std::string("\xB3\x5C'", 3)), std::string("\xB3\x5C''", 4)); // a Big5 0x5C trail byte stays
}

TEST(SqlText, BareAcceptsNumbersOnlyAndFailsBeforeSending)
{
    EXPECT_EQ(bare("12.5"), "12.5");
    // Blanks around a number are accepted and come back untrimmed.
    EXPECT_EQ(bare(" -3 "), " -3 ");
    // Blank text is refused too, as is a number followed by anything more.
    for (const char* bad : {"", " ", "1 OR 1=1", "abc", "1;", "'1'"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(bare(bad), SqlTextError);
    }
}

TEST(SqlText, LinesJoinWithCrLf)
{
    EXPECT_EQ(joinLines({"update LOC_MAIN", "Set TRN_CODE ='*'"}), "update LOC_MAIN\r\nSet TRN_CODE ='*'");
    EXPECT_EQ(joinLines({"one"}), "one");
    EXPECT_EQ(joinLines({}), "");
}
