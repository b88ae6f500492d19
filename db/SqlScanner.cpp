/*
 * Splits SQL text into consecutive spans in one forward pass, judging each by its first byte or
 * two. Every call of next() starts where the previous one ended and moves the offset on, so
 * callers loop until nullopt. Spans are views into the caller's text, which must outlive them;
 * unquoted() copies the content out.
 */
#include "db/SqlScanner.h"

#include <cctype>
#include <tuple>
#include <utility>

namespace qv::db {

namespace {

bool wordByte(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}

// The end of a quoted span opened at `from` with `quote`, and whether it is closed.
std::pair<std::size_t, bool> quotedEnd(std::string_view text, std::size_t from, char quote)
{
    for (std::size_t i = from + 1; i < text.size(); ++i) {
        if (text[i] != quote)
            continue;
        // A doubled quote is content, so both bytes are skipped: in 'a''b' from offset 0, the
        // quotes at 2 and 3 are passed and the one at 5 closes, giving end 6.
        if (i + 1 < text.size() && text[i + 1] == quote) {
            ++i;
            continue;
        }
        return {i + 1, true};
    }
    return {text.size(), false};
}

} // namespace

std::optional<SqlSpan> SqlScanner::next() noexcept
{
    if (at_ >= text_.size())
        return std::nullopt;
    const std::size_t from = at_;
    const char c = text_[from];
    const auto starts = [&](std::string_view mark) { return text_.substr(from, mark.size()) == mark; };
    SqlSpanKind kind = SqlSpanKind::Mark;
    // At least one byte is taken whatever it is, so a loop over next() ends.
    std::size_t end = from + 1;
    bool closed = true;
    if (std::isspace(static_cast<unsigned char>(c))) {
        kind = SqlSpanKind::Blank;
        while (end < text_.size() && std::isspace(static_cast<unsigned char>(text_[end])))
            ++end;
    } else if (comments_ == SqlComments::Read && starts("--")) {
        kind = SqlSpanKind::LineComment;
        end = text_.find('\n', from);
        if (end == std::string_view::npos)
            end = text_.size();
    } else if (comments_ == SqlComments::Read && starts("/*")) {
        kind = SqlSpanKind::BlockComment;
        end = text_.find("*/", from + 2);
        closed = end != std::string_view::npos;
        end = closed ? end + 2 : text_.size();
    } else if (c == '\'' || c == '"') {
        kind = c == '\'' ? SqlSpanKind::QuotedValue : SqlSpanKind::QuotedName;
        std::tie(end, closed) = quotedEnd(text_, from, c);
    } else if (wordByte(c)) {
        kind = std::isdigit(static_cast<unsigned char>(c)) ? SqlSpanKind::Number : SqlSpanKind::Word;
        while (end < text_.size() && wordByte(text_[end]))
            ++end;
    }
    at_ = end;
    return SqlSpan{kind, from, text_.substr(from, end - from), closed};
}

std::string unquoted(const SqlSpan& span)
{
    std::string out;
    if (span.text.empty())
        return out;
    const char quote = span.text.front();
    const std::size_t stop = span.closed ? span.text.size() - 1 : span.text.size();
    for (std::size_t i = 1; i < stop; ++i) {
        out += span.text[i];
        // Skips the second quote of a pair: 'a''b' gives a'b.
        if (span.text[i] == quote)
            ++i;
    }
    return out;
}

} // namespace qv::db
