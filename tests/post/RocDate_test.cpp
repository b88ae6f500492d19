/*
 * Checks the conversion of dates between the Gregorian calendar and the ROC one, whose year is the
 * Gregorian year less 1911. A table of inputs runs through one helper that picks the direction,
 * and each row gives either the converted text or a part of the error expected. Two further tests
 * pin the full text of the year error and the way there and back. The tests share no state, so
 * they can run in any order.
 */
#include "post/RocDate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace qv::post;

namespace {

enum class Direction { ToRoc, ToGregorian };

// A row that converts leaves out why, which is read only when expected is empty. A failing row
// that leaves it out expects the year error.
struct Case {
    Direction direction;
    const char* input;
    std::optional<std::string> expected; // nullopt: the date does not convert
    const char* why = "is not a valid integer value"; // what the error says when it fails
};

std::string convert(Direction d, const std::string& s)
{
    return d == Direction::ToRoc ? GregorianToRoc(s) : RocToGregorian(s);
}

} // namespace

// Both cut the text at fixed places; RocToGregorian takes only dates of the calendar.
TEST(RocDate, ConvertsByCuttingTheTextAtFixedPlaces)
{
    constexpr auto G = Direction::ToRoc;
    constexpr auto R = Direction::ToGregorian;
    const std::nullopt_t fails = std::nullopt;
    // Expected once the year itself has converted: 112/02/29 gives 2023, -11/02/29 gives 1900 and
    // 189/02/29 gives 2100, none of them a leap year. The slash ends the year, so 113/ fails here
    // while 113 alone fails on its year.
    const char* kNoDay = "names no day of the calendar";
    // Toward ROC the year is the first four characters, sign or blank included: +024 is 24, and 24
    // - 1911 = -1887. Padding counts digits and not the sign, so 1900 gives -011. The other way
    // the input year must fit 32 bits but the sum may exceed them: 2147483647 + 1911 = 2147485558.
    const Case cases[] = {
        // Worked examples.
        {G, "2024/03/15", "113/03/15"},
        {G, "2010/01/05", "099/01/05"},
        {G, "2024/3/5", "113/3/5"},
        {G, "2024/03/15 09:30", "113/03/15"},
        {G, "2024-03-15", "113-03-15"},
        {R, "113/03/15", "2024/03/15"},
        {R, "99/12/31", "2010/12/31"},
        {R, "113/3/5", "2024/3/5"},
        {R, " 113/03/15 ", "2024/03/15"},
        // Year edges: padding to three and four digits, never cut.
        {G, "1911/01/01", "000/01/01"},
        {G, "1912/01/01", "001/01/01"},
        {G, "2911/01/01", "1000/01/01"},
        {G, "1900/01/01", "-011/01/01"},
        {G, "2024", "113"},
        {G, "2024/", "113/"},
        {G, "+024/01/01", "-1887/01/01"},
        {G, " 202/01/01", "-1709/01/01"},
        {G, "202", "-1709"},
        {R, "0/01/01", "1911/01/01"},
        {R, "000/01/01", "1911/01/01"},
        {R, "1/01/01", "1912/01/01"},
        {R, "0099/01/01", "2010/01/01"},
        {R, "-1911/1/1", "0000/1/1"},
        {R, "+113/1/1", "2024/1/1"},
        {R, "2147483647/1/1", "2147485558/1/1"},
        // Month and day are taken as they stand: no padding, the day trimmed.
        {R, "113/03/5\t", "2024/03/5"},
        {R, "113/1/31", "2024/1/31"},
        {R, "113/12/31", "2024/12/31"},
        {R, "113/04/30", "2024/04/30"},
        // 29 February in leap years only (2024, 2000; not 2023, 1900, 2100).
        {R, "113/02/29", "2024/02/29"},
        {R, "89/2/29", "2000/2/29"},
        {R, "-1911/1/1", "0000/1/1"},
        // The year does not convert.
        {R, "", fails},
        {R, "113", fails},
        {R, "/03/15", fails},
        {R, "113 /03/15", fails},
        {R, "11a/03/15", fails},
        {R, "1.5/03/15", fails},
        {R, "-/03/15", fails},
        {R, "\t113/03/15", fails},
        {R, "2147483648/1/1", fails},
        {G, "", fails},
        {G, "24/03/15", fails},
        {G, "abcd/03/15", fails},
        {G, "20 4/03/15", fails},
        // Month and day name no day of the calendar.
        {R, "113/13/45", fails, kNoDay},
        {R, "113/13/01", fails, kNoDay},
        {R, "113/00/10", fails, kNoDay},
        {R, "113/01/00", fails, kNoDay},
        {R, "113/01/32", fails, kNoDay},
        {R, "113/04/31", fails, kNoDay},
        {R, "113/02/30", fails, kNoDay},
        {R, "112/02/29", fails, kNoDay},
        {R, "-11/02/29", fails, kNoDay},
        {R, "189/02/29", fails, kNoDay},
        {R, "113/03/1/5", fails, kNoDay},
        {R, "113/0315", fails, kNoDay},
        {R, "113/03/", fails, kNoDay},
        {R, "113/", fails, kNoDay},
        {R, "113/ 3/5", fails, kNoDay},
        {R, "113/003/15", fails, kNoDay},
        {R, "113/+3/15", fails, kNoDay},
        {R, "113/\x01" "03/15\r\n", fails, kNoDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.direction == G ? "GregorianToRoc" : "RocToGregorian") + "('" + c.input + "')");
        // An exception here is not caught in the loop, so it ends the test and the later rows are
        // not run.
        if (c.expected) {
            EXPECT_EQ(convert(c.direction, c.input), *c.expected);
        } else {
            try {
                convert(c.direction, c.input);
                ADD_FAILURE() << "converted";
            } catch (const DateConversionError& e) {
                // Only a part is compared, because the message also quotes text that differs from
                // row to row.
                EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
            }
        }
    }
}

TEST(RocDate, AConversionErrorNamesTheYearText)
{
    try {
        RocToGregorian("113 /03/15");
        FAIL() << "converted";
    } catch (const DateConversionError& e) {
        // The year is everything before the first slash, and the message keeps its trailing blank.
        EXPECT_EQ(std::string(e.what()), "'113 ' is not a valid integer value");
    }
    try {
        GregorianToRoc("24/03/15");
        FAIL() << "converted";
    } catch (const DateConversionError& e) {
        // Four characters are cut whatever they are, so a two-digit year takes the slash and a
        // digit of the month with it.
        EXPECT_EQ(std::string(e.what()), "'24/0' is not a valid integer value");
    }
}

TEST(RocDate, ThreeDigitRocDatesGoThereAndBack)
{
    // Years here have three digits because the way back pads to three: 99/12/31 would return as
    // 099/12/31. Month and day may be unpadded, since neither direction rewrites them.
    for (const char* roc : {"113/03/15", "113/3/5", "001/12/31", "099/1/01", "100/10/10"}) {
        SCOPED_TRACE(roc);
        EXPECT_EQ(GregorianToRoc(RocToGregorian(roc)), roc);
    }
}
