// Forward-only row sets: a row at a time, as the rows stood when the set opened, whatever
// the connection changes meanwhile; what they refuse; how they hold their connection.

#include "RowSetTest.h"

#include "db/Error.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv::db;
using qv::test::RowSetTest;

namespace {

RowSet forwardOnly(Connection& c, const std::string& sql)
{
    RowSet r(c);
    r.setReadOnly(true);
    r.setForwardOnly(true);
    r.setCommandText(sql);
    r.open();
    return r;
}

// The rows left to read, "ID=V" each, and what position() said at each.
std::string rest(RowSet& r)
{
    std::string out;
    for (; !r.eof(); r.next())
        out += (out.empty() ? "" : ",") + std::to_string(r.position()) + ":" + r.field("ID").asText() + "=" +
               r.field("V").asText();
    return out;
}

} // namespace

TEST_F(RowSetTest, ForwardOnlyReadsTheRowsAsTheyStoodWhenItOpened)
{
    c().execute("CREATE TABLE FWD (ID INTEGER, V VARCHAR(10))");
    c().execute("INSERT INTO FWD VALUES (1, 'a')");
    c().execute("INSERT INTO FWD VALUES (2, 'b')");
    c().execute("INSERT INTO FWD VALUES (3, 'c')");
    RowSet r = forwardOnly(c(), "SELECT * FROM FWD ORDER BY ID");
    ASSERT_FALSE(r.eof());
    EXPECT_EQ(r.field("ID").asText(), "1");
    // The same connection changes every row it has not read yet, and adds one.
    c().execute("UPDATE FWD SET V = 'changed' WHERE ID = 2");
    c().execute("DELETE FROM FWD WHERE ID = 3");
    c().execute("INSERT INTO FWD VALUES (4, 'd')");
    EXPECT_EQ(r.count(), 3u);
    r.next();
    EXPECT_EQ(rest(r), "1:2=b,2:3=c");
    EXPECT_EQ(r.position(), 3u);
    EXPECT_TRUE(r.field("V").isNull()); // past the last row every field reads null
    r.next();                           // and stays there
    EXPECT_TRUE(r.eof());
    r.first();
    EXPECT_EQ(rest(r), "0:1=a,1:2=b,2:3=c");
    r.open(); // opened again it reads the rows as they now stand
    EXPECT_EQ(rest(r), "0:1=a,1:2=changed,2:4=d");
    RowSet none = forwardOnly(c(), "SELECT * FROM FWD WHERE ID = 99");
    EXPECT_TRUE(none.eof());
    EXPECT_EQ(none.count(), 0u);
}

TEST_F(RowSetTest, ForwardOnlyReadsEveryColumnKindAsAWholeRowSetDoes)
{
    RowSet whole = rows("SELECT * FROM KINDS ORDER BY ID");
    RowSet one = forwardOnly(c(), "SELECT * FROM KINDS ORDER BY ID");
    ASSERT_EQ(one.fieldCount(), whole.fieldCount());
    for (; !whole.eof(); whole.next(), one.next()) {
        ASSERT_FALSE(one.eof());
        for (std::size_t i = 0; i < whole.fieldCount(); ++i) {
            SCOPED_TRACE(whole.fieldName(i));
            EXPECT_EQ(one.field(i).isNull(), whole.field(i).isNull());
            EXPECT_EQ(one.field(i).asText(), whole.field(i).asText());
        }
    }
    EXPECT_TRUE(one.eof());
}

TEST_F(RowSetTest, ForwardOnlyRowsCannotBeEditedAppendedOrCopied)
{
    RowSet r = forwardOnly(c(), "SELECT * FROM KINDS");
    EXPECT_THROW(r.edit(), FieldError);
    EXPECT_THROW(r.append(), FieldError);
    RowSet copy;
    EXPECT_THROW(copy.copyFrom(r), FieldError);
    EXPECT_EQ(r.field("ID").asText(), "1"); // still reading
}

// An idle-closing connection stays attached while a forward-only set reads on it and
// detaches when the set closes; a set whose connection closed fails as a lost connection
// and does not attach again.
TEST_F(RowSetTest, ForwardOnlyHoldsItsConnectionUntilItCloses)
{
    c().setCloseWhenIdle(true);
    RowSet r = forwardOnly(c(), "SELECT * FROM KINDS ORDER BY ID");
    c().execute("UPDATE KINDS SET V = V WHERE ID = 99");
    EXPECT_TRUE(c().isOpen());
    r.next();
    EXPECT_EQ(r.field("ID").asText(), "2");
    r.close();
    EXPECT_FALSE(c().isOpen());

    RowSet cut = forwardOnly(c(), "SELECT * FROM KINDS ORDER BY ID");
    c().close();
    EXPECT_THROW(cut.next(), ConnectionLost);
    EXPECT_FALSE(c().isOpen());
    EXPECT_THROW(cut.first(), ConnectionLost);
}
