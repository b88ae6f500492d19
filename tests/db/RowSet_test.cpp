// Reading a row set: fields of every column kind, nulls, walking the rows, inserting at the
// current row and copying.

#include "RowSetTest.h"

#include "db/Error.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::RowSetTest;

// Reads the shared KINDS table and small tables through a RowSet and checks what its fields and
// its cursor report. An opened set stands on its first row, next moves on until eof, and first
// goes back. Rows inserted or copied live in the set's own buffer, so these tests change nothing
// in KINDS.
TEST_F(RowSetTest, ReadsEveryColumnKindAsTextNumberAndNull)
{
    RowSet r = rows("SELECT * FROM KINDS WHERE ID = 1");
    ASSERT_EQ(r.count(), 1u);
    struct Case {
        const char* field;
        const char* text;
        double number;
    };
    // A number of -1 means that asDouble is not checked. Numbers lose their trailing zeros as
    // text, so the stored 12.50 reads "12.5", while CHAR(10) keeps its padding. The lower-case
    // "n4" shows that field names are found in either case.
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
    // Text that is no number raises an error and is not read as 0, which is what a null gives.
    EXPECT_THROW(r.field("C").asInt(), FieldError);
    // Counting from ID as 0, C is column 9.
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
    // Without a current row a field still answers, as null, provided that the column exists.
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
    // The loop ended past the last row; first makes the rows readable again without a new open.
    r.first();
    EXPECT_EQ(r.field("N").asInt(), 0);
}

TEST_F(RowSetTest, InsertPlacesTheNewRowAtTheCurrentPosition)
{
    RowSet r = rows("select ID, V from KINDS order by ID");
    r.next();
    // The cursor is on ID 2, so the new row goes in front of it and the order becomes 1, 7, 2. It
    // is posted but not applied, and count includes it all the same.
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

TEST_F(RowSetTest, CopyTakesOverRowsWithoutADatabase)
{
    RowSet r = rows("select ID, V from KINDS order by ID");
    RowSet copy;
    copy.copyFrom(r);
    // Closing the source first proves that the copy holds its own rows.
    r.close();
    ASSERT_EQ(copy.count(), 2u);
    EXPECT_EQ(copy.field("V").asText(), " 12.5 ");
    copy.next();
    EXPECT_EQ(copy.field("ID").asInt(), 2);
    copy.append();
    copy.setText("V", "x");
    // The copy has no connection: it takes the new row into its buffer, and only apply fails.
    EXPECT_THROW(copy.apply(), FieldError);
}
