// Applying appended and edited rows: exactly the row read, refusals counted, never raised.

#include "RowSetTest.h"

#include "db/Error.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::RowSetTest;

// Rows are read into a RowSet, changed in its buffer with append or edit, then queued with post
// and sent with apply. apply returns how many rows the database refused, and pendingCount tells
// how many still wait, so a refused row shows up in both. What the table really holds is checked
// through list, which runs its own query instead of looking at the buffer.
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
    // post leaves the row waiting in the set; the count falls to 0 only once apply has stored it.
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
    // Moves on to the second of three equal rows. An update that found its row by the old values
    // ('x', 1) would change all three and give 2,2,2 below.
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
    // The set still holds 'old' at this point, so the edit that follows is based on a value the
    // table no longer has.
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
    // No case may leave a row behind, not even one with the bad column dropped or cut.
    EXPECT_EQ(list("select count(*) from STRICT"), "0");
}

TEST_F(RowSetTest, RowsOfAJoinCanBeReadButNotEdited)
{
    RowSet r = rows("select a.ID, b.V from KINDS a join KINDS b on a.ID = b.ID order by a.ID");
    EXPECT_EQ(r.count(), 2u);
    r.edit();
    r.setText("V", "x");
    r.post();
    // edit, setText and post all accept the change; the refusal comes from apply, as an exception
    // and not as a count.
    EXPECT_THROW(r.apply(), FieldError);
}
