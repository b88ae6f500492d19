// The statements behind a row set: named parameters, compared values sent as parameters,
// statements kept prepared.

#include "RowSetTest.h"

#include "db/Error.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::RowSetTest;

TEST_F(RowSetTest, NamedParametersAreBoundByName)
{
    RowSet r(c());
    r.setCommandText("Select * from KINDS WHERE V = :V  AND ID = :id  AND C = ':not_a_param'");
    r.setParam("ID", Value::integer(1));
    r.setParam("v", Value::text(" 12.5 "));
    r.open();
    EXPECT_EQ(r.count(), 0u);
    r.setCommandText("Select * from KINDS WHERE V = :V  AND ID = :ID");
    r.setParam("v", Value::text(" 12.5 "));
    r.setParam("ID", Value::integer(1));
    r.open();
    EXPECT_EQ(r.count(), 1u);
    r.setCommandText("Select * from KINDS WHERE ID = :MISSING");
    EXPECT_THROW(r.open(), FieldError);
}

// A value set for one command never reaches the next one: a command that is given no value
// for a parameter fails and names it, instead of binding what an earlier command was given.
// Running the same command again keeps its values.
TEST_F(RowSetTest, ParametersBelongToTheCommandTheyWereSetFor)
{
    enum class Then { Close, NewText, CloseAndNewText, OpenAgain };
    struct Case {
        const char* name;
        bool forwardOnly;
        Then then;
        bool fails;
    };
    const Case cases[] = {
        {"closed", false, Then::Close, true},
        {"given a new text", false, Then::NewText, true},
        {"closed and given a new text", false, Then::CloseAndNewText, true},
        {"closed, read a row at a time", true, Then::CloseAndNewText, true},
        {"opened again", false, Then::OpenAgain, false},
        {"opened again, read a row at a time", true, Then::OpenAgain, false},
    };
    const std::string first = "Select * from KINDS WHERE ID = :ID";
    const std::string second = "Select * from KINDS WHERE ID = :ID OR ID = 2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowSet r(this->c());
        r.setReadOnly(c.forwardOnly);
        r.setForwardOnly(c.forwardOnly);
        r.setCommandText(first);
        r.setParam("ID", Value::integer(1));
        r.open();
        ASSERT_FALSE(r.eof());
        if (c.then == Then::Close || c.then == Then::CloseAndNewText)
            r.close();
        if (c.then == Then::NewText || c.then == Then::CloseAndNewText)
            r.setCommandText(second);
        if (!c.fails) {
            r.open();
            EXPECT_EQ(r.field("ID").asInt(), 1);
            continue;
        }
        try {
            r.open();
            ADD_FAILURE() << "opened with the value of an earlier command";
        } catch (const FieldError& e) {
            EXPECT_NE(std::string(e.what()).find(":ID"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(r.isOpen());
    }
}

// Statements run for every row are prepared once with their compared values as parameters;
// the results must be those of the text as written.
TEST_F(RowSetTest, ComparedValuesGiveTheResultsOfTheTextAsWritten)
{
    c().execute("CREATE TABLE KEYS (K VARCHAR(3), C CHAR(5), N SMALLINT, D DATE)");
    c().execute("INSERT INTO KEYS VALUES ('ab', 'x', 1, '2008-02-06')");
    struct Case {
        const char* where;
        std::size_t rows;
    };
    const Case cases[] = {
        {"K = 'ab'", 1},
        {"K = 'abcdef'", 0},   // longer than the column: no match, no failure
        {"C = 'x  '", 1},      // fixed-length text compares without its trailing blanks
        {"N = '001'", 1},      // a number compared with text
        {"D = '2008-02-06'", 1},
        {"K = 'ab' AND N <> '2'", 1},
        {"K = ''", 0},
    };
    for (int round = 0; round < 2; ++round) // the second round runs the cached statements
        for (const auto& k : cases) {
            SCOPED_TRACE(k.where);
            EXPECT_EQ(rows(std::string("select * from KEYS where ") + k.where).count(), k.rows);
        }
    // A row with nulls: an empty text compared with a number or a date is what the text says
    // (a failed conversion), never a comparison with NULL; in a select and in a statement.
    c().execute("INSERT INTO KEYS VALUES (NULL, NULL, NULL, NULL)");
    const auto outcome = [this](const std::string& sql) {
        try {
            return "rows " + std::to_string(rows(sql).count());
        } catch (const DbError&) {
            return std::string("fails");
        }
    };
    const auto changed = [this](const std::string& sql) {
        try {
            return "changed " + std::to_string(c().executeCounted(sql));
        } catch (const DbError&) {
            return std::string("fails");
        }
    };
    for (const char* where : {"N = ''", "D = ''", "N <> ''", "K = ''", "C = ''", "N = '1'", "K = 'ab' OR N = ''"}) {
        SCOPED_TRACE(where);
        // A comment keeps the layer from lifting the values: the text runs as written.
        const std::string select = std::string("select * from KEYS where ") + where;
        EXPECT_EQ(outcome(select), outcome(select + " /* as written */"));
        const std::string update = std::string("update KEYS set C = C where ") + where;
        EXPECT_EQ(changed(update), changed(update + " /* as written */"));
    }
    EXPECT_EQ(outcome("select * from KEYS where N = ''"), "fails");
    EXPECT_EQ(changed("update KEYS set C = C where K = 'ab'"), "changed 1");
    c().execute("DELETE FROM KEYS WHERE K IS NULL");
    c().execute("DELETE FROM KEYS WHERE K = 'abcdef'"); // no failure, nothing removed
    EXPECT_EQ(rows("select * from KEYS").count(), 1u);
    EXPECT_THROW(c().execute("DELETE FROM KEYS WHERE N = 'abc'"), DbError); // a real failure stays one
    // Changing the schema frees the statements that hold the table.
    c().execute("ALTER TABLE KEYS ADD E INTEGER");
    EXPECT_EQ(rows("select * from KEYS where K = 'ab'").fieldCount(), 5u);
    c().execute("DROP TABLE KEYS");
}

// A select kept prepared that fails half-way through its rows leaves the statement
// usable for the next call.
TEST_F(RowSetTest, ASelectFailingWhileFetchingLeavesItsStatementUsable)
{
    c().execute("CREATE TABLE CASTS (K VARCHAR(3), V VARCHAR(5))");
    c().execute("INSERT INTO CASTS VALUES ('a', '1')");
    c().execute("INSERT INTO CASTS VALUES ('a', '2')");
    c().execute("INSERT INTO CASTS VALUES ('b', 'x')");
    RowSet r(c());
    r.setCommandText("select cast(V as integer) as N from CASTS where K = :K or V = 'x' and K = :K2");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        r.setParam("K", Value::text("a"));
        r.setParam("K2", Value::text("b"));
        EXPECT_THROW(r.open(), DbError);
        r.setParam("K2", Value::text("no"));
        r.open();
        EXPECT_EQ(r.count(), 2u);
    }
}

// A statement kept prepared binds every run's values by the types of its columns, not by the
// values of the run before: an empty text still stores NULL after a number went there.
TEST_F(RowSetTest, AStatementRunAgainBindsByItsColumns)
{
    c().execute("CREATE TABLE AGAIN (K INTEGER, N NUMERIC(15,2))");
    const std::string insert = "INSERT INTO AGAIN (K, N) VALUES (?, ?)";
    EXPECT_EQ(c().executeWith(insert, {Value::text("1"), Value::text("12.5")}), 1);
    EXPECT_EQ(c().executeWith(insert, {Value::integer(2), Value::text("")}), 1);
    EXPECT_EQ(c().executeWith(insert, {Value::text("3"), Value::text("")}), 1);
    RowSet r = rows("select K, N from AGAIN order by K");
    std::string stored;
    for (; !r.eof(); r.next())
        stored += r.field("K").asText() + "=" + (r.field("N").isNull() ? std::string("-") : r.field("N").asText()) + " ";
    EXPECT_EQ(stored, "1=12.5 2=- 3=- ");
}
