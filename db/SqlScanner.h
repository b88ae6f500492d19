#pragma once

// SQL text read apart into spans, the way the server reads quotes and comments, without
// asking a database. The layer's readers of statement text (the row key, lifted values,
// diagnostics, named parameters) walk it with this one scanner, so a quoted value, a quoted
// name, a comment or a word ends in the same place for all of them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::db {

enum class SqlSpanKind {
    Blank,        // a run of white space
    Word,         // a run of letters, digits, '_' and '$' that starts with a letter, '_' or '$'
    Number,       // the same run starting with a digit ("12", "1E5", "1A"); "12.5" is three spans
    QuotedValue,  // '...', a doubled '' inside
    QuotedName,   // "...", a doubled "" inside
    LineComment,  // from -- up to the end of the line (the line break is not part of it)
    BlockComment, // from /* up to and with the next */
    Mark,         // any other single byte: punctuation, an operator, a byte from 0x80 up
};

struct SqlSpan {
    SqlSpanKind kind;
    std::size_t begin;     // offset of the first byte in the text
    std::string_view text; // the span's bytes, quotes and comment marks included
    // False for a quoted value, a quoted name or a block comment that the text ends before
    // it is closed: the span then runs to the end of the text.
    bool closed = true;

    std::size_t end() const noexcept { return begin + text.size(); }
};

// Whether -- and /* start comments. Without, they are marks like any other, and a quote
// after them starts a quoted value.
enum class SqlComments { Read, NotRead };

// Yields the spans of a text in order; together they cover every byte once. Letters and
// digits are those of std::isalnum: ASCII ones in the C and UTF-8 locales, where a byte from
// 0x80 up is a mark of its own (a Big5 character outside quotes is two spans or more).
class SqlScanner {
public:
    explicit SqlScanner(std::string_view text, SqlComments comments = SqlComments::Read) noexcept
        : text_(text), comments_(comments)
    {
    }

    // The next span, or nullopt once the text is used up. A copy of the scanner reads ahead
    // without moving this one.
    std::optional<SqlSpan> next() noexcept;

private:
    std::string_view text_;
    SqlComments comments_;
    std::size_t at_ = 0;
};

// The text between the quotes of a quoted value or a quoted name, each doubled quote read
// as one. An unclosed span gives everything after its opening quote.
std::string unquoted(const SqlSpan& span);

} // namespace qv::db
