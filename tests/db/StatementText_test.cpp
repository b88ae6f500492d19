/*
 * Checks the functions that read or rewrite whole SQL statements: adding a row key to a select,
 * lifting compared values into parameters, spotting schema changes, hiding literals for
 * diagnostics and replacing :NAME parameters by question marks. The tests are tables of a
 * statement and its expected result, where an empty string or nullptr stands for a statement the
 * function leaves alone. The last test sends the same statements through four of these functions,
 * because they differ on comments, unclosed quotes and digits that run into letters.
 */
#include "db/StatementText.h"

#include <gtest/gtest.h>

using namespace qv::db;

TEST(RowKey, AddsTheRowKeyToPlainSelectsOnOneTable)
{
    struct Case {
        const char* sql;
        const char* expected; // empty: no row key can be added
    };
    // A lone * is expected to become the table's own .*, under its alias if it has one, while a
    // written column list stays as it is. The key goes in before the outer FROM: the one inside
    // the subselect and the 'from' inside quotes must not be taken for it. Distinct, grouped,
    // joined and union selects get no key.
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

TEST(StatementText, ComparedValuesBecomeParameters)
{
    struct Case {
        const char* sql;
        const char* text; // nullptr: nothing to lift
        std::vector<std::string> values;
    };
    // Only values compared after WHERE are lifted: '*' in the SET part stays, while the empty
    // value after WHERE becomes a parameter holding an empty string. A value with an introducer, a
    // hex literal, a concatenation and a LIKE pattern stay in the text.
    const Case cases[] = {
        {"Delete From POS_MAIN\r\n Where Sal_Date ='113/03/15'\r\n And   Sal_NO   ='A''1'",
         "Delete From POS_MAIN\r\n Where Sal_Date =?\r\n And   Sal_NO   =?", {"113/03/15", "A'1"}},
        {"select * from T Where a <> 'x' and b >= 'y' and c<'z'", "select * from T Where a <> ? and b >= ? and c<?",
         {"x", "y", "z"}},
        {"update T Set TRN_CODE ='*' Where  TRN_CODE IS NULL or     TRN_CODE =''  ",
         "update T Set TRN_CODE ='*' Where  TRN_CODE IS NULL or     TRN_CODE =?  ", {""}},
        {"select * from T where a = _OCTETS 'x' and b = x'5C' and c = 'p' || 'q' and d like 'r%'", nullptr, {}},
        {"select * from T where a = 'x' -- note", nullptr, {}},
        {"select * from T where a = ?", nullptr, {}},
        {"select * from \"WHERE\" where \"A\" = 'v'", "select * from \"WHERE\" where \"A\" = ?", {"v"}},
        {"SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = 'X'' OR ''1''=''1'",
         "SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = ?", {"X' OR '1'='1"}},
        {"select * from T where a = '\xB3\x5C'", "select * from T where a = ?", {"\xB3\x5C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto lifted = liftComparedValues(c.sql);
        if (!c.text) {
            EXPECT_FALSE(lifted.has_value());
            continue;
        }
        // Must end the test on failure, because the lines below dereference the result.
        ASSERT_TRUE(lifted.has_value());
        EXPECT_EQ(lifted->text, c.text);
        // The sizes must agree before the loop indexes both lists; the order matters as well,
        // since the values belong to the question marks from left to right.
        ASSERT_EQ(lifted->values.size(), c.values.size());
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(lifted->values[i].toText(), c.values[i]);
    }
}

TEST(StatementText, SchemaChangesAreRecognised)
{
    // Leading blanks, line breaks and letter case must not hide the first word.
    for (const char* sql : {"CREATE TABLE T (A INTEGER)", "  alter table T add B integer", "DROP INDEX X",
                            "\r\nRECREATE VIEW V AS SELECT 1 FROM RDB$DATABASE"})
        EXPECT_TRUE(changesMetadata(sql)) << sql;
    // CREATED in the last statement is only a table name, so finding CREATE somewhere in the text
    // is not enough.
    for (const char* sql : {"UPDATE T SET A = 1", "select * from T", "DELETE FROM CREATED"})
        EXPECT_FALSE(changesMetadata(sql)) << sql;
}

TEST(StatementText, DiagnosticsShowTheStatementWithoutItsValues)
{
    struct Case {
        const char* sql;
        const char* shown;
    };
    // Digits within names such as POS_MAST2 and $Y9 stay, and so does a quoted name. A number goes
    // as a whole, so .5 and 1E5 each become one #. Comments shrink to their marks, but the line
    // break after a line comment stays, or the WHERE behind it would become part of the comment.
    const Case cases[] = {
        {"INSERT INTO POS_MASTER (SAL_NO, VISA_NO) VALUES ('00012', '4311951234567890')",
         "INSERT INTO POS_MASTER (SAL_NO, VISA_NO) VALUES ('...', '...')"},
        {"UPDATE T SET A = 'it''s 123' WHERE B = 4311951234567890", "UPDATE T SET A = '...' WHERE B = #"},
        {"SELECT POS_MAST2.X1, $Y9 FROM POS_MAST2 WHERE AMT > 12.50 AND R < .5 AND E = 1E5",
         "SELECT POS_MAST2.X1, $Y9 FROM POS_MAST2 WHERE AMT > # AND R < # AND E = #"},
        {"SELECT \"Card 42\" FROM T -- 4311951234567890\nWHERE A = 1 /* C7654321098 */",
         "SELECT \"Card 42\" FROM T --\nWHERE A = # /**/"},
        {"SELECT 'unclosed 4311951234567890", "SELECT '...'"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qv::db::withoutLiterals(c.sql), c.shown) << c.sql;
}

// The readers of statement text share one scanner, and each keeps the rules it always had:
// row sets find :NAME parameters without reading comments, lifting leaves alone a text with
// a comment or an unclosed quote and reads a run of digits and letters from its first
// letter on, the row key needs a whole statement, a diagnostic hides what an unclosed quote
// holds.
TEST(StatementText, EachReaderKeepsItsOwnRulesOnTheSameText)
{
    struct Case {
        const char* sql;
        // Only whether a key is added; the resulting text is checked by the RowKey test.
        bool keyed;         // withRowKey adds the row key
        const char* lifted; // nullptr: nothing lifted
        std::vector<std::string> values;
        const char* shown;
        // The statement with its named parameters replaced by question marks.
        const char* positional;
        // The replaced names, in the order of their question marks.
        std::vector<std::string> names;
    };
    // In the third row the quote of "it's" hides :B and :C from the parameter reader, which does
    // not know comments, so only A is found. The fourth row has no such quote, and :B becomes a
    // parameter although it stands in a comment. With 1WHERE, lifting still sees WHERE and takes
    // 'v', while the diagnostic hides the whole run as one #. :1A is no parameter, since its name
    // would start with a digit.
    const Case cases[] = {
        {"select * from T where a = :A and b = 'x", false, nullptr, {},
         "select * from T where a = :A and b = '...'", "select * from T where a = ? and b = 'x", {"A"}},
        {"select * from T where a = 'v' /* b = :B", false, nullptr, {}, "select * from T where a = '...' /**/",
         "select * from T where a = 'v' /* b = ?", {"B"}},
        {"select * from T where a = :A -- it's :B\n and b = :C", true, nullptr, {},
         "select * from T where a = :A --\n and b = :C", "select * from T where a = ? -- it's :B\n and b = :C", {"A"}},
        {"select * from T where a = :A -- :B\n and b = 'v'", true, nullptr, {},
         "select * from T where a = :A --\n and b = '...'", "select * from T where a = ? -- ?\n and b = 'v'",
         {"A", "B"}},
        {"select * from T 1WHERE a = 'v'", false, "select * from T 1WHERE a = ?", {"v"},
         "select * from T # a = '...'", "select * from T 1WHERE a = 'v'", {}},
        {"select * from T $WHERE a = 'v'", false, "select * from T $WHERE a = ?", {"v"},
         "select * from T $WHERE a = '...'", "select * from T $WHERE a = 'v'", {}},
        {"select A1, 1 from T where B = :P1 and C = :1A", true, nullptr, {},
         "select A1, # from T where B = :P1 and C = :#", "select A1, 1 from T where B = ? and C = :1A", {"P1"}},
        {"select * from T where a = 'x -- y''s' and b = 'z'", true, "select * from T where a = ? and b = ?",
         {"x -- y's", "z"}, "select * from T where a = '...' and b = '...'",
         "select * from T where a = 'x -- y''s' and b = 'z'", {}},
        {"select * from T where a = ':A' and b = \":B\"", true, "select * from T where a = ? and b = \":B\"", {":A"},
         "select * from T where a = '...' and b = \":B\"", "select * from T where a = ':A' and b = \":B\"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(!withRowKey(c.sql).empty(), c.keyed);
        const auto lifted = liftComparedValues(c.sql);
        // Compares presence first, so a statement lifted against expectation, or not lifted when
        // it should be, ends the test here.
        ASSERT_EQ(lifted.has_value(), c.lifted != nullptr);
        if (lifted) {
            EXPECT_EQ(lifted->text, c.lifted);
            // Collected as text so that one comparison covers count, order and content.
            std::vector<std::string> values;
            for (const Value& v : lifted->values)
                values.push_back(v.toText());
            EXPECT_EQ(values, c.values);
        }
        EXPECT_EQ(withoutLiterals(c.sql), c.shown);
        const PositionalStatement positional = withPositionalParameters(c.sql);
        EXPECT_EQ(positional.text, c.positional);
        EXPECT_EQ(positional.names, c.names);
    }
}
