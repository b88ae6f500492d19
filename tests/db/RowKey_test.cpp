/*
 * Checks how withRowKey rewrites a select so that each row also brings its RDB$DB_KEY, the value
 * by which Firebird can find that row again. Only a plain select on one table qualifies; otherwise
 * the result is empty.
 */
#include "db/Session.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(RowKey, AddsTheRowKeyToPlainSelectsOnOneTable)
{
    struct Case {
        const char* sql;
        const char* expected; // empty: no row key can be added
    };
    // A bare * becomes T.* because Firebird does not accept other columns after it. An alias takes
    // the place of the table name, and a FROM inside a string or subselect is passed over.
    // Grouped, distinct, joined or united rows match no single table row, so they get no key.
    const Case cases[] = {
        {"select * from POS_MAIN Where Sal_Date ='0970206' And   Sal_NO   ='A1'",
         "select POS_MAIN.*, POS_MAIN.RDB$DB_KEY from POS_MAIN Where Sal_Date ='0970206' And   Sal_NO   ='A1'"},
        {"SELECT SAL_DATE,SAL_NO FROM POS_MASTER", "SELECT SAL_DATE,SAL_NO, POS_MASTER.RDB$DB_KEY FROM POS_MASTER"},
        {"select * from T x where x.A = 'from'", "select x.*, x.RDB$DB_KEY from T x where x.A = 'from'"},
        {"select * from T\r\n WHERE A = ?", "select T.*, T.RDB$DB_KEY from T\r\n WHERE A = ?"},
        {"select * from \"T\" order by 1", "select \"T\".*, \"T\".RDB$DB_KEY from \"T\" order by 1"},
        {"select (select max(a) from u), b from T", "select (select max(a) from u), b, T.RDB$DB_KEY from T"},
        {"select distinct a from T", ""},
        {"select a, count(*) from T group by a", ""},
        {"select * from A, B", ""},
        {"select * from A join B on A.x = B.x", ""},
        {"select * from A union select * from B", ""},
        {"update T set a = 1", ""},
        {"select * from T where a = 'unterminated", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(withRowKey(c.sql), c.expected);
    }
}
