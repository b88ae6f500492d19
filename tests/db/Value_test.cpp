/*
 * Checks how a database value reads as text, as a whole number and as a double. Each table builds
 * values through the factory functions and names the expected result, with an empty optional for a
 * conversion that must throw. Null and text behave differently: null reads as zero, while empty
 * text is an error.
 */
#include "db/Error.h"
#include "db/Value.h"

#include <gtest/gtest.h>

#include <optional>

using namespace qv::db;

TEST(Value, ReadsAsTextByTheTransferRules)
{
    struct Case {
        Value v;
        const char* expected;
    };
    // A decimal is its digits and a scale: 1250 with scale 2 is 12.50, shown without the trailing
    // zero. Text keeps its trailing blanks. Times count in units of 1/10000 second, so 09:30:15 is
    // 34215 * 10000.
    const Case cases[] = {
        {Value(), ""},
        {Value::decimal(1250, 2), "12.5"},
        {Value::decimal(200, 2), "2"},
        {Value::integer(-3), "-3"},
        {Value::floating(0.25), "0.25"},
        {Value::floating(12.5), "12.5"},
        {Value::text("A01  "), "A01  "},
        {Value::moment({Moment::Kind::Date, 54502, 0}), "2008-02-06"}, // day 0 is 1858-11-17
        {Value::moment({Moment::Kind::Time, 0, (9 * 3600 + 30 * 60 + 15) * 10000u}), "09:30:15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.v.toText(), c.expected);
    }
}

TEST(Value, ReadsAsNumbers)
{
    EXPECT_EQ(Value().toInt(), 0);
    EXPECT_EQ(Value().toDouble(), 0);
    EXPECT_EQ(Value::text(" 2 ").toInt(), 2);
    // 12.99 is cut to 12, not rounded to 13.
    EXPECT_EQ(Value::decimal(1299, 2).toInt(), 12);
    EXPECT_DOUBLE_EQ(Value::decimal(1250, 2).toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(Value::text(" 12.5 ").toDouble(), 12.5);
    EXPECT_THROW(Value::text("abc").toInt(), FieldError);
    EXPECT_THROW(Value::text("2.5").toInt(), FieldError);
    EXPECT_THROW(Value::text("").toDouble(), FieldError);
}

// Text reads as a whole number exactly, over the whole 64-bit range; numbers truncate
// toward zero.
TEST(Value, ReadsWholeNumbersExactly)
{
    struct Case {
        Value v;
        std::optional<std::int64_t> expected; // nullopt: FieldError
    };
    // Text with a point or an exponent is refused even when its value is whole, as 2.0 is. For
    // doubles the limit is 2^63, about 9.22e18, so 9.2e18 still fits and 9.3e18 must throw. -12.99
    // goes to -12, not -13.
    const Case cases[] = {
        {Value::text("9007199254740993"), 9007199254740993LL}, // 2^53 + 1: no double holds it
        {Value::text("9223372036854775807"), INT64_MAX},
        {Value::text("-9223372036854775808"), INT64_MIN},
        {Value::text(" 42 "), 42},
        {Value::text("+7"), 7},
        {Value::text("1.5"), std::nullopt},
        {Value::text("2.0"), std::nullopt},
        {Value::text("1e3"), std::nullopt},
        {Value::text("9223372036854775808"), std::nullopt},
        {Value::text("-9223372036854775809"), std::nullopt},
        {Value::text(""), std::nullopt},
        {Value::text("abc"), std::nullopt},
        {Value(), 0},
        {Value::decimal(1299, 2), 12},
        {Value::decimal(-1299, 2), -12},
        {Value::decimal(INT64_MAX, 0), INT64_MAX},
        {Value::floating(-2.7), -2},
        {Value::floating(9.2e18), 9200000000000000000LL},
        {Value::floating(9.3e18), std::nullopt},
        {Value::floating(1e300), std::nullopt},
        {Value::moment({Moment::Kind::Date, 54502, 0}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v.toText());
        if (c.expected) {
            EXPECT_EQ(c.v.toInt(), *c.expected);
        } else {
            EXPECT_THROW(c.v.toInt(), FieldError);
        }
    }
}
