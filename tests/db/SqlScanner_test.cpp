/*
 * Checks how SQL text is cut into spans and how a quoted span is turned back into its value. The
 * first two tests run through spans(), which scans a text to its end, renders the result as one
 * compact string and checks on the way that no byte is skipped or read twice. Their tables pair a
 * text with that string, once with comments read and once without. The last test drives a scanner
 * directly, because it needs the span itself to hand to unquoted().
 */
#include "db/SqlScanner.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv::db;

namespace {

// The spans of a text as "<kind>:<bytes>", a blank as "_", an unclosed span marked with "!".
std::string spans(std::string_view text, SqlComments comments = SqlComments::Read)
{
    std::string out;
    SqlScanner scanner(text, comments);
    // End of the last span seen. Each span must begin here, and after the loop it must equal the
    // text's size, so a scanner that stops early fails too.
    std::size_t covered = 0;
    while (auto span = scanner.next()) {
        EXPECT_EQ(span->begin, covered) << text; // the spans cover the text in order
        covered = span->end();
        if (!out.empty())
            out += ' ';
        // A blank shows no bytes, so a run such as "\r\n\t" must come as one span to give a single
        // "_".
        if (span->kind == SqlSpanKind::Blank) {
            out += '_';
            continue;
        }
        switch (span->kind) {
        case SqlSpanKind::Word:
            out += 'W';
            break;
        case SqlSpanKind::Number:
            out += 'N';
            break;
        case SqlSpanKind::QuotedValue:
            out += 'V';
            break;
        case SqlSpanKind::QuotedName:
            out += 'Q';
            break;
        case SqlSpanKind::LineComment:
            out += 'L';
            break;
        case SqlSpanKind::BlockComment:
            out += 'C';
            break;
        // Kinds without a letter of their own show as M, such as the point in 12.5, which reads
        // "N:12 M:. N:5".
        default:
            out += 'M';
            break;
        }
        if (!span->closed)
            out += '!';
        out += ':';
        out += span->text;
    }
    EXPECT_EQ(covered, text.size()) << text;
    return out;
}

} // namespace

TEST(SqlScanner, ReadsQuotesCommentsWordsAndNumbersApart)
{
    struct Case {
        const char* what;
        const char* text;
        const char* spans;
    };
    // A doubled quote does not close its span, so 'ab'' is still open at the end and is expected
    // as "V!:'ab''".
    const Case cases[] = {
        {"a doubled quote stays inside", "'it''s' x", "V:'it''s' _ W:x"},
        {"a value of one quote and an empty one", "'''' ''", "V:'''' _ V:''"},
        {"a doubled quote inside a quoted name", "\"say \"\"hi\"\"\".A", "Q:\"say \"\"hi\"\"\" M:. W:A"},
        {"a quote inside a line comment", "-- it's\nx", "L:-- it's _ W:x"},
        {"a quote inside a block comment", "/* it's */x'", "C:/* it's */ W:x V!:'"},
        {"-- inside a quoted value", "'a -- b'c", "V:'a -- b' W:c"},
        {"/* inside a quoted name", "\"a /* b\" c", "Q:\"a /* b\" _ W:c"},
        {"comment marks inside a comment", "/* -- ' */ -- /* '", "C:/* -- ' */ _ L:-- /* '"},
        {"an unclosed quoted value runs to the end", "a = 'open -- x", "W:a _ M:= _ V!:'open -- x"},
        {"an unclosed doubled quote", "'ab''", "V!:'ab''"},
        {"an unclosed quoted name", "\"open", "Q!:\"open"},
        {"an unclosed block comment", "a /* open", "W:a _ C!:/* open"},
        {"a line comment ends with the text", "a -- open", "W:a _ L:-- open"},
        {"a line comment ends before its line break", "a--b\r\nc", "W:a L:--b\r _ W:c"},
        {"a lone minus and slash are marks", "a-b/c*d", "W:a M:- W:b M:/ W:c M:* W:d"},
        {":NAME outside and inside quotes and a comment", ":A ':B' \":C\" -- :D",
         "M:: W:A _ V:':B' _ Q:\":C\" _ L:-- :D"},
        {"a number inside a name and bare numbers", "A1 1 1A 12.5 .5 $A _A",
         "W:A1 _ N:1 _ N:1A _ N:12 M:. N:5 _ M:. N:5 _ W:$A _ W:_A"},
        {"Big5 bytes: a trail byte that is a backslash or a letter", "'\xB3\x5C' \xB3\x5C\xA4\x61",
         "V:'\xB3\x5C' _ M:\xB3 M:\x5C M:\xA4 W:\x61"},
        {"line breaks and tabs are blanks", "A\r\n\tB", "W:A _ W:B"},
        {"no text", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(c.text), c.spans) << c.what;
}

// The named parameters of a row set are read with quotes but without comments.
TEST(SqlScanner, WithoutCommentsTheirMarksAreMarksAndTheirQuotesOpenValues)
{
    struct Case {
        const char* text;
        const char* spans;
    };
    // In the first row the quote of "it's" opens a value that runs to the end and swallows :X. The
    // second row has no quote, so its :X stays visible as a mark and a word.
    const Case cases[] = {
        {"-- it's :X", "M:- M:- _ W:it V!:'s :X"},
        {"/* :X */", "M:/ M:* _ M:: W:X _ M:* M:/"},
        {"'--' \"/*\"", "V:'--' _ Q:\"/*\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spans(c.text, SqlComments::NotRead), c.spans) << c.text;
}

TEST(SqlScanner, UnquotedReadsDoubledQuotesAsOne)
{
    struct Case {
        const char* text;
        const char* value;
    };
    // In 'open'' the last two quotes are one doubled quote and the value has no closing one, hence
    // open' as the result.
    const Case cases[] = {
        {"'it''s'", "it's"}, {"''", ""},           {"''''", "'"}, {"\"a\"\"b\"", "a\"b"},
        {"'a\"b'", "a\"b"},  {"'open''", "open'"}, {"'", ""},
    };
    for (const Case& c : cases) {
        SqlScanner scanner(c.text);
        const auto span = scanner.next();
        // Must stop the test here, since the span is dereferenced next.
        ASSERT_TRUE(span.has_value()) << c.text;
        EXPECT_EQ(unquoted(*span), c.value) << c.text;
        // The whole text has to be one span: '''' is one value holding a quote, not two empty
        // values.
        EXPECT_FALSE(scanner.next().has_value()) << c.text;
    }
}
