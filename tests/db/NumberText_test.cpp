#include "db/NumberText.h"

#include <gtest/gtest.h>

using namespace qv::db;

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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatNumber(c.v), c.expected);
    }
}

TEST(NumberText, FormatsScaledDecimalsWithoutTrailingZeros)
{
    struct Case {
        std::int64_t units;
        int scale;
        const char* expected;
    };
    const Case cases[] = {
        {1250, 2, "12.5"}, {200, 2, "2"}, {25, 2, "0.25"}, {-300, 2, "-3"}, {-5, 2, "-0.05"},
        {0, 4, "0"},       {7, 0, "7"},   {INT64_MIN, 2, "-92233720368547758.08"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(formatDecimal(c.units, c.scale), c.expected);
    }
}
