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

// An empty text stores NULL in a column that is not text; text columns keep it. Appended
// and edited rows and statements with parameters follow the same rule.
TEST_F(RowSetTest, EmptyTextStoresNullOutsideTextColumns)
{
    c().execute("CREATE TABLE EMPTIES (K INTEGER, N NUMERIC(15,2), I INTEGER, D DOUBLE PRECISION, DT DATE, "
                "C CHAR(3), V VARCHAR(10))");
    // Null fields as "-", others as their text.
    auto shape = [this](int k) {
        RowSet r = rows("select N, I, D, DT, C, V from EMPTIES where K = " + std::to_string(k));
        std::string out;
        for (std::size_t i = 0; i < r.fieldCount(); ++i) {
            if (i)
                out += '|';
            if (r.field(i).isNull()) {
                out += '-';
            } else {
                out += '\'';
                out += r.field(i).asText();
                out += '\'';
            }
        }
        return out;
    };
    RowSet r = rows("select * from EMPTIES");
    r.append();
    r.setValue("K", Value::integer(1));
    for (const char* f : {"N", "I", "D", "DT", "C", "V"})
        r.setText(f, "");
    r.post();
    ASSERT_EQ(r.apply(), 0);
    EXPECT_EQ(shape(1), "-|-|-|-|'   '|''");

    c().executeWith("INSERT INTO EMPTIES (K, N, I, D, DT, C, V) VALUES (2, 5, 5, 5, '2024-03-15', 'x', 'x')", {});
    RowSet edited = rows("select * from EMPTIES where K = 2");
    edited.edit();
    for (const char* f : {"N", "I", "D", "DT", "C", "V"})
        edited.setText(f, "");
    edited.post();
    ASSERT_EQ(edited.apply(), 0);
    EXPECT_EQ(shape(2), "-|-|-|-|'   '|''");

    EXPECT_EQ(c().executeWith("INSERT INTO EMPTIES (K, N, I, D, DT, C, V) VALUES (3, ?, ?, ?, ?, ?, ?)",
                              std::vector<Value>(6, Value::text(""))),
              1);
    EXPECT_EQ(shape(3), "-|-|-|-|'   '|''");
}

TEST_F(RowSetTest, TextIntoNumberAndDateColumnsConvertsOrIsRefused)
{
    c().execute("CREATE TABLE TYPED (N NUMERIC(15,2), I INTEGER, D DOUBLE PRECISION, DT DATE)");
    struct Case {
        const char* field;
        const char* text;
        const char* stored; // nullptr: the row is refused
    };
    const Case cases[] = {
        {"N", "12.5", "12.5"},      {"N", " 7.25 ", "7.25"}, {"I", "42", "42"},
        {"D", "0.25", "0.25"},      {"DT", "2024-03-15", "2024-03-15"},
        {"N", "abc", nullptr},      {"N", " ", nullptr},     {"I", "1x", nullptr},
        {"DT", "not a date", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " <- '" + k.text + "'");
        c().execute("DELETE FROM TYPED");
        RowSet r = rows("select * from TYPED");
        r.append();
        r.setText(k.field, k.text);
        r.post();
        EXPECT_EQ(r.apply(), k.stored ? 0 : 1);
        RowSet back = rows("select * from TYPED");
        if (k.stored) {
            ASSERT_EQ(back.count(), 1u);
            EXPECT_EQ(back.field(k.field).asText(), k.stored);
        } else {
            EXPECT_EQ(back.count(), 0u);
            EXPECT_EQ(r.pendingCount(), 1u);
        }
    }
}

namespace {

// count bytes of every value 0 to 255 in turn, so that an offset or a cut shows.
std::string longBytes(std::size_t count)
{
    std::string s(count, '\0');
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return s;
}

} // namespace

// A bound text's length is a 16-bit field: blobs take any length, other columns refuse a
// text above 32,767 bytes instead of storing it cut.
TEST_F(RowSetTest, LongTextsGoIntoBlobsWholeAndAreRefusedElsewhere)
{
    c().execute("CREATE TABLE LONGS (K INTEGER, B BLOB SUB_TYPE 0, T BLOB SUB_TYPE TEXT, V VARCHAR(100))");
    for (std::size_t size : {std::size_t{40000}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        const std::string bytes = longBytes(size);
        RowSet r = rows("select * from LONGS");
        r.append();
        r.setValue("K", Value::integer(static_cast<std::int64_t>(size)));
        r.setText("B", bytes);
        r.setText("T", bytes);
        r.post();
        ASSERT_EQ(r.apply(), 0);
        RowSet back = rows("select * from LONGS where K = " + std::to_string(size));
        ASSERT_EQ(back.count(), 1u);
        EXPECT_TRUE(back.field("B").asText() == bytes);
        EXPECT_TRUE(back.field("T").asText() == bytes);
        // An edit writes a new blob the same way.
        back.edit();
        back.setText("B", bytes + "end");
        back.post();
        ASSERT_EQ(back.apply(), 0);
        EXPECT_TRUE(rows("select B from LONGS where K = " + std::to_string(size)).field("B").asText() == bytes + "end");
    }
    EXPECT_EQ(list("select count(*) from LONGS where V is not null"), "0");

    for (std::size_t size : {std::size_t{32768}, std::size_t{40000}, std::size_t{65536}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        RowSet r = rows("select * from LONGS");
        r.append();
        r.setValue("K", Value::integer(1));
        r.setText("V", std::string(size, 'x'));
        r.post();
        EXPECT_EQ(r.apply(), 1);
        EXPECT_EQ(r.pendingCount(), 1u);
        const std::string sql = "INSERT INTO LONGS (K, V) VALUES (?, ?)";
        try {
            c().executeWith(sql, {Value::integer(1), Value::text(std::string(size, 'x'))});
            ADD_FAILURE() << "stored";
        } catch (const DbError& e) {
            EXPECT_EQ(e.database(), scratch_->database());
            EXPECT_EQ(e.sql(), sql);
            const std::string what = e.what();
            EXPECT_NE(what.find(scratch_->database()), std::string::npos) << what;
            EXPECT_NE(what.find(sql), std::string::npos) << what;
            EXPECT_NE(what.find(std::to_string(size)), std::string::npos) << what;
        }
    }
    EXPECT_EQ(list("select count(*) from LONGS where K = 1"), "0");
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
