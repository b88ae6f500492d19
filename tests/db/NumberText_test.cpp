/*
 * Checks the conversions between numbers and text in both directions with tables of inputs and
 * exact results. Reading comes in several strictnesses, from a 32-bit whole number without
 * trailing blanks to any decimal, and a text outside the grammar gives no value or the caller's
 * default, never a partly read number. Writing gives a point as decimal sign and no needless
 * zeros, whatever the source type.
 */
#include "db/NumberText.h"

#include <gtest/gtest.h>

using namespace qv::db;

// Spaces around the number are allowed, but a tab is not. Digits may be missing on one side of the
// point, though not on both, and an exponent needs digits. The whole text must fit: "12a" gives
// nothing, not 12.
TEST(NumberText, ParsesTheNumberGrammarAndRejectsEverythingElse)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12.5", 12.5},   {" 12.5 ", 12.5}, {"-3", -3},     {"+7", 7},        {"0.25", 0.25},
        {".5", 0.5},      {"5.", 5},        {"1e3", 1000},  {"1.5E-2", 0.015}, {"  42  ", 42},
        {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt}, {"12a", std::nullopt},
        {"1 2", std::nullopt}, {"--1", std::nullopt}, {".", std::nullopt}, {"1e", std::nullopt},
        {"0x10", std::nullopt}, {"1,5", std::nullopt}, {"\t1", std::nullopt}, {"1;drop table x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(parseNumber(c.text), c.expected);
    }
}

// Rounding to fifteen digits hides binary noise: 0.1 + 0.2 is stored as 0.30000000000000004 and
// comes out as 0.3. A sixteen-digit whole number is rounded and moves to the exponent form.
// Negative zero loses its sign.
TEST(NumberText, FormatsTheShortestDecimalWithFifteenDigitsAtMost)
{
    struct Case {
        double v;
        const char* expected;
    };
    const Case cases[] = {
        {12.5, "12.5"}, {2, "2"},   {0.25, "0.25"}, {-3, "-3"},       {0, "0"},          {-0.0, "0"},
        {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"}, {123456789012345.0, "123456789012345"},
        {1e20, "1E20"}, {1.5e-6, "1.5E-6"}, {99.99, "99.99"},
        // Fixed down to 0.00001 and up to 15 digits before the point, an exponent beyond.
        {0.00001, "0.00001"}, {0.000012345, "0.000012345"}, {0.0000099, "9.9E-6"}, {-0.00005, "-0.00005"},
        {1234567890123456.0, "1.23456789012346E15"}, {1234.5, "1234.5"}, {100.0, "100"},
        {1e14, "100000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatNumber(c.v), c.expected);
    }
}

TEST(NumberText, FormatsScaledDecimalsWithoutTrailingZeros)
{
    struct Case {
        // The value is units divided by ten to the power of scale: 1250 with scale 2 is 12.50,
        // written 12.5.
        std::int64_t units;
        int scale;
        const char* expected;
    };
    // -5 with scale 2 needs a zero filled in after the point, and its sign must survive although
    // the whole part is 0. INT64_MIN has no positive counterpart in 64 bits, so plain negation
    // would overflow.
    const Case cases[] = {
        {1250, 2, "12.5"}, {200, 2, "2"}, {25, 2, "0.25"}, {-300, 2, "-3"}, {-5, 2, "-0.05"},
        {0, 4, "0"},       {7, 0, "7"},   {INT64_MIN, 2, "-92233720368547758.08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatDecimal(c.units, c.scale), c.expected);
    }
}

// The whole-number readings side by side: the standard integer conversion (32-bit, no
// trailing blanks), the posting stages' readings with a default, and the exact 64-bit one.
TEST(NumberText, ReadsWholeNumbersByEachRule)
{
    // Occurs nowhere among the inputs, so getting it back can only mean that the text was refused.
    constexpr std::int32_t kDefault = -77;
    struct Case {
        const char* text;
        std::optional<std::int32_t> standard;      // standardInteger; wholeNumberOr gives it or kDefault
        std::optional<std::int64_t> whole;         // parseWholeNumber
        double decimal;                            // decimalOr(text, 0.5)
    };
    // The limits are tried on both sides: 2147483648 is one too many for 32 bits but fine for 64.
    // 9007199254740993 is 2 to the 53rd plus 1, which a double cannot hold, so the decimal reading
    // gives ...992 while the 64-bit one stays exact. Beyond 64 bits only the decimal reading still
    // answers.
    const Case cases[] = {
        {"42", 42, 42, 42},
        {"  42", 42, 42, 42},
        {"42 ", std::nullopt, 42, 42},             // a trailing blank ends the standard reading
        {" 42 ", std::nullopt, 42, 42},
        {"+5", 5, 5, 5},
        {"-5", -5, -5, -5},
        {"+-5", std::nullopt, std::nullopt, 0.5},
        {"- 5", std::nullopt, std::nullopt, 0.5},
        {"2147483647", 2147483647, 2147483647, 2147483647},
        {"2147483648", std::nullopt, 2147483648LL, 2147483648.0},
        {"-2147483648", INT32_MIN, INT32_MIN, -2147483648.0},
        {"-2147483649", std::nullopt, -2147483649LL, -2147483649.0},
        {"9007199254740993", std::nullopt, 9007199254740993LL, 9007199254740992.0},
        {"9223372036854775807", std::nullopt, INT64_MAX, 9223372036854775807.0},
        {"-9223372036854775808", std::nullopt, INT64_MIN, -9223372036854775808.0},
        {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808.0},
        {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775809.0},
        {"007", 7, 7, 7},
        {"", std::nullopt, std::nullopt, 0.5},
        {"   ", std::nullopt, std::nullopt, 0.5},
        {"1.5", std::nullopt, std::nullopt, 1.5},
        {"1e3", std::nullopt, std::nullopt, 1000},
        {"12a", std::nullopt, std::nullopt, 0.5},
        {"\t1", std::nullopt, std::nullopt, 0.5},
        {"1,000", std::nullopt, std::nullopt, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        EXPECT_EQ(standardInteger(c.text), c.standard);
        EXPECT_EQ(wholeNumberOr(c.text, kDefault), c.standard.value_or(kDefault));
        EXPECT_EQ(parseWholeNumber(c.text), c.whole);
        EXPECT_DOUBLE_EQ(decimalOr(c.text, 0.5), c.decimal);
    }
}
