// What the survey shows of a value: card numbers masked (CREDIT_ID too), control characters
// escaped, in text and in JSON.

#include "tools/Masking.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv::survey::jsonString;
using qv::survey::maskedCardNumber;
using qv::survey::printable;
using qv::survey::printableDiagnostic;
using qv::survey::shownValue;

TEST(Masking, EveryColumnThatCanHoldACardNumberShowsSixAndFour)
{
    // Column names match in either case, so credit_id is masked like CREDIT_ID. The second value
    // carries the trailing blanks of a padded CHAR column; they are dropped before the last four
    // digits are picked, or blanks would be shown in their place.
    for (const char* column : {"CARD_NO", "VISA_NO", "CREDIT_ID", "credit_id", "Visa_No"}) {
        SCOPED_TRACE(column);
        EXPECT_EQ(shownValue(column, "4557019381726405"), "455701******6405");
        EXPECT_EQ(shownValue(column, "4557019381726405    "), "455701******6405");
    }
    // The stars keep the length: of 19 digits, 6 + 4 are shown and 9 masked.
    EXPECT_EQ(maskedCardNumber("6011000990139424123"), "601100*********4123");
    // Only digits are counted and replaced. The grouping blanks stay where they are, so the six
    // leading digits read "4557 01".
    EXPECT_EQ(maskedCardNumber("4557 0193 8172 6405"), "4557 01** **** 6405");
    EXPECT_EQ(maskedCardNumber("1234567890"), "******7890"); // ten digits or fewer: the last four
    EXPECT_EQ(shownValue("CARD_EXPIRE_DATE", "2612"), "(hidden)");
    // An identifier need not be all digits: of these ten characters the letter is masked too, and
    // only the last four remain.
    EXPECT_EQ(shownValue("CARD_ID", "C000112233"), "******2233");
    EXPECT_EQ(shownValue("CO_NAME", "4557019381726405"), "4557019381726405"); // not a card column
}

TEST(Masking, PrintableEscapesEveryControlCharacter)
{
    struct Case {
        std::string value, shown;
    };
    const Case cases[] = {
        {"plain text, 資料", "plain text, 資料"},
        {"C:\\PROG\\DATA\\POS_LOC.GDB", "C:\\PROG\\DATA\\POS_LOC.GDB"},
        {"a\nb", "a\\nb"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2J", "\\x1B[2J"},
        {"del\x7f", "del\\x7F"},
        {"nel\xc2\x85line", "nel\\u0085line"}, // U+0085, NEXT LINE
        {"csi\xc2\x9b" "2J", "csi\\u009B2J"},
        {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
        {"big5 \xb8\xea", "big5 \\xB8\\xEA"}, // not UTF-8
        {"cut \xe8\xb3", "cut \\xE8\\xB3"},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"}, // U+00A0 is no control
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // A backslash itself is not escaped, which keeps Windows paths readable and lets text pass
        // through twice without doubling its marks. The price is that a typed \n and an escaped
        // line feed look alike.
        EXPECT_EQ(printable(c.value), c.shown);
        EXPECT_EQ(printable(c.shown), c.shown) << "the escaped text passes unchanged";
    }
    // A diagnostic differs from a value in its line breaks: each becomes one blank, so that the
    // message stays on one line, while other controls such as 0x1B are still escaped.
    EXPECT_EQ(printableDiagnostic("database x: Firebird error 335544569: Dynamic SQL Error\n-Table unknown\nSQL: "
                                  "SELECT 1\x1b"),
              "database x: Firebird error 335544569: Dynamic SQL Error -Table unknown SQL: SELECT 1\\x1B");
}

TEST(Masking, JsonStringsEscapeControlsAndSeparators)
{
    EXPECT_EQ(jsonString("a\nb\"c\\"), "\"a\\u000ab\\\"c\\\\\"");
    EXPECT_EQ(jsonString("nel\xc2\x85 ls\xe2\x80\xa8"), "\"nel\\u0085 ls\\u2028\"");
    EXPECT_EQ(jsonString("\x1b\x7f"), "\"\\u001b\\u007f\"");
    // JSON text must be valid UTF-8, so here each unreadable byte becomes U+FFFD (EF BF BD), where
    // printable would write \xB8\xEA.
    EXPECT_EQ(jsonString("\xb8\xea"), "\"\xef\xbf\xbd\xef\xbf\xbd\"");
    EXPECT_EQ(jsonString("資料"), "\"資料\"");
}

} // namespace
