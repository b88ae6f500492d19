#include "db/CodePage.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(CodePage, OwnTextsGoToBig5)
{
    EXPECT_EQ(toDatabaseText("銷"), "\xBE\x50");
    EXPECT_EQ(toDatabaseText("退"), "\xB0\x68");
    EXPECT_EQ(toDatabaseText("許"), "\xB3\x5C"); // second byte is a backslash
    EXPECT_EQ(toDatabaseText("A1 "), "A1 ");
    EXPECT_THROW(toDatabaseText("\xF0\x9F\x98\x80"), std::invalid_argument); // no such character in Big5
}

TEST(CodePage, DatabaseTextShowsAsUtf8AndNeverFails)
{
    EXPECT_EQ(toDisplayText("\xB3\x5C\xA5\x69"), "許可");
    EXPECT_EQ(toDisplayText("POS 01  "), "POS 01  ");
    // A lone lead byte and a byte that starts nothing are shown as replacement characters.
    EXPECT_EQ(toDisplayText("A\xFF" "B"), "A\xEF\xBF\xBD" "B");
    EXPECT_EQ(toDisplayText("\xB3"), "\xEF\xBF\xBD");
}
