#include "TestBed.h"

#include "db/Error.h"
#include "db/NumberText.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::ScratchDatabase;

namespace {

// One database with a table of every column kind the stores use, shared by the tests of
// this file; each test makes its own tables besides.
class RowSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDatabase(1, "rowset");
        scratch_->exec("CREATE TABLE KINDS (ID INTEGER, S SMALLINT, I INTEGER, B BIGINT, N2 NUMERIC(12,2), "
                       "N4 NUMERIC(18,4), D DOUBLE PRECISION, F FLOAT, V VARCHAR(20), C CHAR(10), DT DATE, "
                       "TS TIMESTAMP, BL BLOB SUB_TYPE TEXT)");
        scratch_->exec("INSERT INTO KINDS VALUES (1, -3, 2, 9000000000, 12.50, 0.2500, 12.5, 0.25, ' 12.5 ', 'A01', "
                       "'2008-02-06', '2008-02-06 09:30:15', 'long text')");
        scratch_->exec("INSERT INTO KINDS (ID) VALUES (2)");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override { connection_ = std::make_unique<Connection>(scratch_->connect()); }

    Connection& c() { return *connection_; }
    RowSet rows(const std::string& sql)
    {
        RowSet r(c());
        r.setCommandText(sql);
        r.open();
        return r;
    }
    std::string list(const std::string& sql)
    {
        Query q(c());
        q.add(sql);
        q.open();
        return q.field(0).asText();
    }

    static ScratchDatabase* scratch_;
    std::unique_ptr<Connection> connection_;
};

ScratchDatabase* RowSetTest::scratch_ = nullptr;

} // namespace

TEST_F(RowSetTest, ReadsEveryColumnKindAsTextNumberAndNull)
{
    RowSet r = rows("SELECT * FROM KINDS WHERE ID = 1");
    ASSERT_EQ(r.count(), 1u);
    struct Case {
        const char* field;
        const char* text;
        double number;
    };
    const Case cases[] = {
        {"S", "-3", -3},          {"I", "2", 2},       {"B", "9000000000", 9e9}, {"N2", "12.5", 12.5},
        {"n4", "0.25", 0.25},     {"D", "12.5", 12.5}, {"F", "0.25", 0.25},     {"V", " 12.5 ", 12.5},
        {"C", "A01       ", -1}, {"DT", "2008-02-06", -1}, {"TS", "2008-02-06 09:30:15", -1},
        {"BL", "long text", -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.field);
        EXPECT_FALSE(r.field(k.field).isNull());
        EXPECT_EQ(r.field(k.field).asText(), k.text);
        if (k.number != -1) {
            EXPECT_DOUBLE_EQ(r.field(k.field).asDouble(), k.number);
        }
    }
    EXPECT_EQ(r.field("I").asInt(), 2);
    EXPECT_THROW(r.field("C").asInt(), FieldError);
    EXPECT_EQ(r.field(std::size_t{9}).asText(), "A01       "); // by position from 0
    EXPECT_THROW(r.field("NO_SUCH"), FieldError);
}

TEST_F(RowSetTest, NullsReadAsEmptyTextOrZeroAndAnEmptyCursorReadsAllNull)
{
    RowSet r = rows("SELECT * FROM KINDS WHERE ID = 2");
    for (const char* f : {"S", "N2", "D", "V", "C", "DT", "BL"}) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(r.field(f).isNull());
        EXPECT_EQ(r.field(f).asText(), "");
        EXPECT_EQ(r.field(f).asInt(), 0);
        EXPECT_EQ(r.field(f).asDouble(), 0);
    }
    RowSet none = rows("SELECT * FROM KINDS WHERE ID = 99");
    EXPECT_EQ(none.count(), 0u);
    EXPECT_TRUE(none.eof());
    EXPECT_TRUE(none.field("V").isNull());
    EXPECT_EQ(none.field("V").asText(), "");
}

TEST_F(RowSetTest, WalksAllRowsInOrder)
{
    c().execute("CREATE TABLE WALK (N INTEGER)");
    for (int i = 0; i < 5; ++i)
        c().execute("INSERT INTO WALK VALUES (" + std::to_string(i) + ")");
    RowSet r = rows("select * from WALK order by N");
    EXPECT_EQ(r.count(), 5u);
    std::string seen;
    for (; !r.eof(); r.next())
        seen += r.field("n").asText();
    EXPECT_EQ(seen, "01234");
    r.first();
    EXPECT_EQ(r.field("N").asInt(), 0);
}

TEST_F(RowSetTest, Big5BytesAndTrailingBlanksRoundTrip)
{
    c().execute("CREATE TABLE NAMES (K VARCHAR(4), V VARCHAR(40), C CHAR(12))");
    // 許 is B3 5C: its second byte is a backslash. A quote follows it.
    const std::string name = std::string("\xB3\x5C\xA5\x69'\\ ", 7) + "  ";
    RowSet r = rows("select * from NAMES");
    r.append();
    r.setText("K", "1");
    r.setText("V", name);
    r.setText("C", "\xB3\x5C");
    r.post();
    ASSERT_EQ(r.apply(), 0);
    RowSet back = rows("select * from NAMES where V = '" + std::string("\xB3\x5C\xA5\x69''\\ ", 8) + "'");
    ASSERT_EQ(back.count(), 1u);
    EXPECT_EQ(back.field("V").asText(), name);
    EXPECT_EQ(back.field("C").asText(), std::string("\xB3\x5C") + std::string(10, ' '));
}

TEST_F(RowSetTest, AppendInsertsExactlyOneRowIntoATableWithDuplicates)
{
    c().execute("CREATE TABLE DUPS (A VARCHAR(5), B NUMERIC(12,2))");
    c().execute("INSERT INTO DUPS VALUES ('x', 1)");
    c().execute("INSERT INTO DUPS VALUES ('x', 1)");
    RowSet r = rows("select * from DUPS where A = 'x'");
    ASSERT_EQ(r.count(), 2u);
    r.append();
    r.setText("A", "x");
    r.setDouble("B", 1);
    r.post();
    EXPECT_EQ(r.pendingCount(), 1u);
    EXPECT_EQ(r.apply(), 0);
    EXPECT_EQ(r.pendingCount(), 0u);
    EXPECT_EQ(list("select count(*) from DUPS"), "3");
}

TEST_F(RowSetTest, EditUpdatesExactlyTheRowReadEvenAmongDuplicates)
{
    c().execute("CREATE TABLE TWINS (A VARCHAR(5), B INTEGER)");
    for (int i = 0; i < 3; ++i)
        c().execute("INSERT INTO TWINS VALUES ('x', 1)");
    RowSet r(c());
    r.setCommandText("Select * from TWINS WHERE A = :A");
    r.setParam("A", Value::text("x"));
    r.open();
    r.next();
    r.edit();
    r.setValue("B", Value::integer(2));
    EXPECT_EQ(r.field("B").asInt(), 2); // the edit buffer reads back
    r.post();
    EXPECT_EQ(r.apply(), 0);
    EXPECT_EQ(list("select list(B) from (select B from TWINS order by B)"), "1,1,2");
}

TEST_F(RowSetTest, EditOfARowChangedMeanwhileIsRefused)
{
    c().execute("CREATE TABLE STATE (K VARCHAR(5), V VARCHAR(5))");
    c().execute("INSERT INTO STATE VALUES ('k', 'old')");
    RowSet r = rows("select * from STATE");
    c().execute("UPDATE STATE SET V = 'other'");
    r.edit();
    r.setText("V", "mine");
    r.post();
    EXPECT_EQ(r.apply(), 1);
    EXPECT_EQ(r.pendingCount(), 1u);
    EXPECT_EQ(list("select V from STATE"), "other");
}

TEST_F(RowSetTest, RefusedRowsAreCountedNotRaised)
{
    c().execute("CREATE TABLE STRICT (K VARCHAR(3) NOT NULL, N INTEGER)");
    struct Case {
        const char* what;
        const char* key; // nullptr: left unset
        const char* number;
    };
    const Case cases[] = {
        {"not null left unset", nullptr, "1"},
        {"text longer than the column", "TOOLONG", "1"},
        {"text that is no number for a number column", "k", "abc"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        RowSet r = rows("select * from STRICT");
        r.append();
        if (k.key)
            r.setText("K", k.key);
        r.setText("N", k.number);
        r.post();
        EXPECT_EQ(r.apply(), 1);
        EXPECT_EQ(r.pendingCount(), 1u);
    }
    EXPECT_EQ(list("select count(*) from STRICT"), "0");
}

TEST_F(RowSetTest, NumbersWrittenIntoTextColumnsTakeTheShortestForm)
{
    c().execute("CREATE TABLE MIXED (T VARCHAR(20), N NUMERIC(12,2), D DOUBLE PRECISION)");
    RowSet r = rows("select * from MIXED");
    r.append();
    r.setDouble("T", 12.5);
    r.setText("N", " 7.25 ");
    r.setValue("D", Value::decimal(300, 2));
    r.post();
    ASSERT_EQ(r.apply(), 0);
    RowSet back = rows("select * from MIXED");
    EXPECT_EQ(back.field("T").asText(), "12.5");
    EXPECT_EQ(back.field("N").asText(), "7.25");
    EXPECT_EQ(back.field("D").asText(), "3");
}

TEST_F(RowSetTest, NamedParametersAreBoundByName)
{
    RowSet r(c());
    r.setCommandText("Select * from KINDS WHERE V = :V  AND ID = :id  AND C = ':not_a_param'");
    r.setParam("ID", Value::integer(1));
    r.setParam("v", Value::text(" 12.5 "));
    r.open();
    EXPECT_EQ(r.count(), 0u);
    r.setCommandText("Select * from KINDS WHERE V = :V  AND ID = :ID");
    r.open();
    EXPECT_EQ(r.count(), 1u);
    r.setCommandText("Select * from KINDS WHERE ID = :MISSING");
    EXPECT_THROW(r.open(), FieldError);
}

TEST_F(RowSetTest, CopyTakesOverRowsWithoutADatabase)
{
    RowSet r = rows("select ID, V from KINDS order by ID");
    RowSet copy;
    copy.copyFrom(r);
    r.close();
    ASSERT_EQ(copy.count(), 2u);
    EXPECT_EQ(copy.field("V").asText(), " 12.5 ");
    copy.next();
    EXPECT_EQ(copy.field("ID").asInt(), 2);
    copy.append();
    copy.setText("V", "x");
    EXPECT_THROW(copy.apply(), FieldError);
}

TEST_F(RowSetTest, InsertPlacesTheNewRowAtTheCurrentPosition)
{
    RowSet r = rows("select ID, V from KINDS order by ID");
    r.next();
    r.insert();
    r.setValue("ID", Value::integer(7));
    r.post();
    ASSERT_EQ(r.count(), 3u);
    r.first();
    std::string ids;
    for (; !r.eof(); r.next())
        ids += r.field("ID").asText();
    EXPECT_EQ(ids, "172");
}

TEST_F(RowSetTest, RowsOfAJoinCanBeReadButNotEdited)
{
    RowSet r = rows("select a.ID, b.V from KINDS a join KINDS b on a.ID = b.ID order by a.ID");
    EXPECT_EQ(r.count(), 2u);
    r.edit();
    r.setText("V", "x");
    r.post();
    EXPECT_THROW(r.apply(), FieldError);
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
    c().execute("DELETE FROM KEYS WHERE K = 'abcdef'"); // no failure, nothing removed
    EXPECT_EQ(rows("select * from KEYS").count(), 1u);
    EXPECT_THROW(c().execute("DELETE FROM KEYS WHERE N = 'abc'"), DbError); // a real failure stays one
    // Changing the schema frees the statements that hold the table.
    c().execute("ALTER TABLE KEYS ADD E INTEGER");
    EXPECT_EQ(rows("select * from KEYS where K = 'ab'").fieldCount(), 5u);
    c().execute("DROP TABLE KEYS");
}
