/*
 * Feeds error messages to withoutQuotedValues and checks that the quoted data is replaced by three
 * dots while the words and the names of tables, columns and constraints survive. Each result is
 * then cleaned a second time and must not change.
 */
#include "db/Error.h"

#include <gtest/gtest.h>

#include <string>

using qv::db::withoutQuotedValues;

// What a diagnostic keeps of a message: its words, never a value it quotes, whatever quotes
// or parentheses the value holds itself; a text cleaned before passes unchanged.
TEST(Error, AMessageLosesTheValuesItQuotes)
{
    struct Case {
        const char* message;
        const char* kept;
    };
    // A value may contain its own quote mark, so the cut runs to the last one on the line, not the
    // next: 'O'Brien' becomes '...'. The price is that text between two values goes too, as in A =
    // 'x' and B = 'y'. Line breaks stop the cut, and a quote that is never closed loses the rest.
    const Case cases[] = {
        {"conversion error from string \"4563000011112222\"", "conversion error from string \"...\""},
        {"conversion error from string \"45\"6300\"", "conversion error from string \"...\""},
        {"conversion error from string \"4563", "conversion error from string \"..."},
        {"validation error for column \"T\".\"C\", value \"A1\"", "validation error for column \"T\".\"C\", value \"...\""},
        {"violation of PRIMARY or UNIQUE KEY constraint \"U\" on table \"T\"; Problematic key value is (\"C\" = "
         "'ab)c'd')",
         "violation of PRIMARY or UNIQUE KEY constraint \"U\" on table \"T\"; Problematic key value is (...)"},
        {"Problematic key value is (\"ID\" = 4563)", "Problematic key value is (...)"},
        {"'M0001' is not a number", "'...' is not a number"},
        {"'O'Brien' is not a number", "'...' is not a number"},
        {"field X set outside append or edit in: Select * from T WHERE A = 'x' and B = 'y'",
         "field X set outside append or edit in: Select * from T WHERE A = '...'"},
        {"a value 'open to the end", "a value '..."},
        {"line one 'a1'\nSQL: UPDATE T SET A = '...' \r\n WHERE B = '...' ",
         "line one '...'\nSQL: UPDATE T SET A = '...' \r\n WHERE B = '...' "},
        {"lock conflict on no wait transaction; deadlock", "lock conflict on no wait transaction; deadlock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(withoutQuotedValues(c.message), c.kept);
        EXPECT_EQ(withoutQuotedValues(c.kept), c.kept);
    }
}
