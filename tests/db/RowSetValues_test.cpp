// Values written through a row set into columns of every type: text bytes, numbers, empty
// texts, conversions and long texts.

#include "RowSetTest.h"

#include "db/Error.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::RowSetTest;

// Values go in through setText, setDouble or setValue, or as parameters of executeWith, and are
// read back through a second query so that the stored value is compared and not the edit buffer. A
// value that a column cannot take makes apply return 1 and leaves the row pending, while
// executeWith throws. Several tests run the same values through both ways in, because both must
// follow the same conversion rules.
TEST_F(RowSetTest, Big5BytesAndTrailingBlanksRoundTrip)
{
    c().execute("CREATE TABLE NAMES (K VARCHAR(4), V VARCHAR(40), C CHAR(12))");
    // 許 is B3 5C: its second byte is a backslash. A quote follows it.
    const std::string name = std::string("\xB3\x5C\xA5\x69'\\ ", 7) + "  ";
    // The table is empty; the select serves to give the set its columns.
    RowSet r = rows("select * from NAMES");
    r.append();
    r.setText("K", "1");
    r.setText("V", name);
    r.setText("C", "\xB3\x5C");
    r.post();
    ASSERT_EQ(r.apply(), 0);
    // Inside SQL text the quote must be doubled. This literal ends in one blank and the stored
    // text in three, yet they match because the comparison ignores trailing blanks; the next check
    // shows that all three were kept.
    RowSet back = rows("select * from NAMES where V = '" + std::string("\xB3\x5C\xA5\x69''\\ ", 8) + "'");
    ASSERT_EQ(back.count(), 1u);
    EXPECT_EQ(back.field("V").asText(), name);
    // CHAR(12) pads by bytes here: the two bytes of the character and ten blanks.
    EXPECT_EQ(back.field("C").asText(), std::string("\xB3\x5C") + std::string(10, ' '));
}

TEST_F(RowSetTest, NumbersWrittenIntoTextColumnsTakeTheShortestForm)
{
    c().execute("CREATE TABLE MIXED (T VARCHAR(20), N NUMERIC(12,2), D DOUBLE PRECISION)");
    RowSet r = rows("select * from MIXED");
    r.append();
    r.setDouble("T", 12.5);
    r.setText("N", " 7.25 ");
    // 300 with a scale of 2 is 3.00, which the double column gives back as "3".
    r.setValue("D", Value::decimal(300, 2));
    r.post();
    ASSERT_EQ(r.apply(), 0);
    RowSet back = rows("select * from MIXED");
    EXPECT_EQ(back.field("T").asText(), "12.5");
    EXPECT_EQ(back.field("N").asText(), "7.25");
    EXPECT_EQ(back.field("D").asText(), "3");
}

// An empty text stores NULL in a column that is not text; text columns keep it. Appended
// and edited rows and statements with parameters follow the same rule.
TEST_F(RowSetTest, EmptyTextStoresNullOutsideTextColumns)
{
    c().execute("CREATE TABLE EMPTIES (K INTEGER, N NUMERIC(15,2), I INTEGER, D DOUBLE PRECISION, DT DATE, "
                "C CHAR(3), V VARCHAR(10))");
    // Null fields as "-", others as their text.
    auto shape = [this](int k) {
        // A missing row would read as all nulls, "-|-|-|-|-|-", so the quoted C and V in the
        // expected text also prove that the row exists.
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
    // CHAR(3) pads the empty text to three blanks and VARCHAR keeps it empty; neither is null.
    EXPECT_EQ(shape(1), "-|-|-|-|'   '|''");

    // The row starts with a value in all of its columns, so the nulls found later can only come
    // from the edit.
    c().executeWith("INSERT INTO EMPTIES (K, N, I, D, DT, C, V) VALUES (2, 5, 5, 5, '2024-03-15', 'x', 'x')", {});
    RowSet edited = rows("select * from EMPTIES where K = 2");
    edited.edit();
    for (const char* f : {"N", "I", "D", "DT", "C", "V"})
        edited.setText(f, "");
    edited.post();
    ASSERT_EQ(edited.apply(), 0);
    EXPECT_EQ(shape(2), "-|-|-|-|'   '|''");

    // One empty text for each of the six question marks; K is written into the statement.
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
    // Blanks around a number are accepted, as in " 7.25 ", but a lone blank is refused. It does
    // not count as an empty text, which would store NULL.
    const Case cases[] = {
        {"N", "12.5", "12.5"},      {"N", " 7.25 ", "7.25"}, {"I", "42", "42"},
        {"D", "0.25", "0.25"},      {"DT", "2024-03-15", "2024-03-15"},
        {"N", "abc", nullptr},      {"N", " ", nullptr},     {"I", "1x", nullptr},
        {"DT", "not a date", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.field) + " <- '" + k.text + "'");
        // Starting from an empty table, the count read back is 1 or 0 through this case alone.
        c().execute("DELETE FROM TYPED");
        RowSet r = rows("select * from TYPED");
        r.append();
        r.setText(k.field, k.text);
        r.post();
        // apply counts refusals, so a stored row gives 0.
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
    // Since 7 is odd, a block of 256 bytes holds each value once, and i / 256 shifts the next
    // block by one: byte 0 is 0 and byte 256 is 1. Neighbouring blocks therefore differ.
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
    // 40000 is above the signed 16-bit limit of 32,767, and 70000 is above 65,535, where a length
    // cut to 16 bits would come out as 4464.
    for (std::size_t size : {std::size_t{40000}, std::size_t{70000}}) {
        SCOPED_TRACE(size);
        const std::string bytes = longBytes(size);
        RowSet r = rows("select * from LONGS");
        r.append();
        // The size doubles as the key, so each round finds its own row.
        r.setValue("K", Value::integer(static_cast<std::int64_t>(size)));
        r.setText("B", bytes);
        r.setText("T", bytes);
        r.post();
        ASSERT_EQ(r.apply(), 0);
        RowSet back = rows("select * from LONGS where K = " + std::to_string(size));
        ASSERT_EQ(back.count(), 1u);
        // Comparing inside EXPECT_TRUE keeps a failure from printing tens of thousands of raw
        // bytes.
        EXPECT_TRUE(back.field("B").asText() == bytes);
        EXPECT_TRUE(back.field("T").asText() == bytes);
        // An edit writes a new blob the same way.
        back.edit();
        back.setText("B", bytes + "end");
        back.post();
        ASSERT_EQ(back.apply(), 0);
        // Read through a new set, so the edited blob comes from the database and not from the
        // buffer of back.
        EXPECT_TRUE(rows("select B from LONGS where K = " + std::to_string(size)).field("B").asText() == bytes + "end");
    }
    EXPECT_EQ(list("select count(*) from LONGS where V is not null"), "0");

    // 32768 is the first length over the limit. 65536 cut to 16 bits would be 0 and could pass as
    // an empty text that fits the column.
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
            // The error must carry the database and the statement as values of their own and also
            // name both in its message.
            EXPECT_EQ(e.database(), scratch_->database());
            EXPECT_EQ(e.sql(), sql);
            const std::string what = e.what();
            EXPECT_NE(what.find(scratch_->database()), std::string::npos) << what;
            EXPECT_NE(what.find(sql), std::string::npos) << what;
            // The message must give the full length: 70000, not what is left of it in 16 bits.
            EXPECT_NE(what.find(std::to_string(size)), std::string::npos) << what;
        }
    }
    // Key 1 is used by the refused rows alone; the blob rows above have the keys 40000 and 70000.
    EXPECT_EQ(list("select count(*) from LONGS where K = 1"), "0");
}
