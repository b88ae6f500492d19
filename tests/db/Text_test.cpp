#include "db/Text.h"

#include <gtest/gtest.h>

using namespace qv::db;

// Database text is bytes: only ASCII letters change case, and Big5 characters are never
// touched, though a trail byte may look like a backslash or a letter (許 is B3 5C, 可 is
// A5 69, 兀 is A4 61, 乙 is A4 41).
TEST(Text, ComparesWithoutLetterCase)
{
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Sal_No", "SAL_NO", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"a b", "A B", true},
        {"\xB3\x5C", "\xB3\x5C", true},
        {"\xB3\x5C", "\xB3\x7C", false}, // 0x5C and 0x7C differ by the case bit, but are no letters
        {"\xA4\x61", "\xA4\x41", false}, // two characters whose trail bytes read as a and A
        {"x\xA4\x61y", "X\xA4\x61Y", true},
        {"\xE1", "\xC1", false},          // Latin-1 letters are bytes like any other
        {"@", "`", false},
        {"[", "{", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(iequals(c.a, c.b), c.equal);
        EXPECT_EQ(iequals(c.b, c.a), c.equal);
    }
}

TEST(Text, TrimsBlanksAndControlCharactersOnly)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  A01  ", "A01"},
        {"\t\r\nA01\r\n", "A01"},
        {std::string("\0A\x1F", 3), "A"},
        {"a b", "a b"},
        {"   ", ""},
        {"", ""},
        {"\xA1\x40", "\xA1\x40"},         // a Big5 full-width blank is text, not a blank
        {" \xB3\x5C ", "\xB3\x5C"},
        {"\x7F" "A\xFF", "\x7F" "A\xFF"}, // bytes above 0x20 stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimmed(c.in), c.out);
    }
}

TEST(Text, UpperCasesAsciiLettersOnly)
{
    EXPECT_EQ(upperAscii("credit_card z9"), "CREDIT_CARD Z9");
    EXPECT_EQ(upperAscii(""), "");
    // 許可兀x: the trail bytes 0x69 and 0x61 are no letters here.
    EXPECT_EQ(upperAscii("\xB3\x5C\xA5\x69\xA4\x61x"), "\xB3\x5C\xA5\x69\xA4\x61X");
    EXPECT_EQ(upperAscii("a\xA4"), "A\xA4"); // a lead byte cut off at the end stays
}
