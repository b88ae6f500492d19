#include "db/Error.h"
#include "db/Value.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(Value, ReadsAsTextByTheTransferRules)
{
    struct Case {
        Value v;
        const char* expected;
    };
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
    EXPECT_EQ(Value::decimal(1299, 2).toInt(), 12);
    EXPECT_DOUBLE_EQ(Value::decimal(1250, 2).toDouble(), 12.5);
    EXPECT_DOUBLE_EQ(Value::text(" 12.5 ").toDouble(), 12.5);
    EXPECT_THROW(Value::text("abc").toInt(), FieldError);
    EXPECT_THROW(Value::text("2.5").toInt(), FieldError);
    EXPECT_THROW(Value::text("").toDouble(), FieldError);
}
