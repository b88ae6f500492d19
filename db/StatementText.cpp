/*
 * Rewrites and classifies SQL text by reading it in pieces, without parsing its grammar.
 * withRowKey first collects the tokens outside parentheses and then cuts the original text at
 * their offsets; the other rewriters build a new text span by span as the scanner moves on.
 * Looking ahead is done on a copy of the scanner, so spans that turn out not to belong are read
 * again in the normal way. withRowKey and liftComparedValues give an empty result for a statement
 * they do not handle.
 */
#include "db/StatementText.h"

#include "db/SqlScanner.h"
#include "db/Text.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace qv::db {

namespace {

struct Token {
    std::size_t begin;
    std::size_t end;
    std::string upper; // empty for quoted strings and punctuation
    char punct = 0;
};

// The words, quoted names, quoted values and punctuation of SQL text outside parentheses,
// comments left out; nullopt when a quote or a block comment is not closed.
std::optional<std::vector<Token>> topLevelTokens(const std::string& s)
{
    std::vector<Token> out;
    int depth = 0;
    SqlScanner scanner(s);
    while (auto span = scanner.next()) {
        switch (span->kind) {
        case SqlSpanKind::Blank:
        case SqlSpanKind::LineComment:
            break;
        case SqlSpanKind::BlockComment:
            if (!span->closed)
                return std::nullopt;
            break;
        case SqlSpanKind::QuotedValue:
        case SqlSpanKind::QuotedName:
            if (!span->closed)
                return std::nullopt;
            if (depth == 0) {
                const char quote = span->text.front();
                // A quoted name gets a lone " as its upper: not empty, yet equal to no keyword, so
                // a column named "FROM" does not end the select list.
                out.push_back({span->begin, span->end(), quote == '"' ? std::string(1, '"') : std::string(), quote});
            }
            break;
        case SqlSpanKind::Word:
        case SqlSpanKind::Number:
            if (depth == 0)
                out.push_back({span->begin, span->end(), upperAscii(span->text), 0});
            break;
        case SqlSpanKind::Mark: {
            const char c = span->text.front();
            // Raising depth before the test and lowering it after keeps both parentheses out of
            // the result: COUNT(X) leaves just COUNT, and a FROM inside a subquery is not seen.
            if (c == '(')
                ++depth;
            if (depth == 0)
                out.push_back({span->begin, span->end(), std::string(), c});
            if (c == ')')
                --depth;
            break;
        }
        }
    }
    return out;
}

bool isWord(const Token& t) { return !t.upper.empty() && t.upper != "\""; }
bool isName(const Token& t) { return isWord(t) || t.punct == '"'; }

bool isClauseWord(const std::string& w)
{
    static const char* words[] = {"WHERE", "ORDER", "ROWS", "PLAN", "FOR", "WITH"};
    for (const char* x : words)
        if (w == x)
            return true;
    return false;
}

} // namespace

std::string withRowKey(const std::string& sql)
{
    // select * from T a where a.X = 1 comes back as select a.*, a.RDB$DB_KEY from T a where a.X =
    // 1. The shortest text accepted has four tokens: SELECT, one list item, FROM and the table.
    auto tokens = topLevelTokens(sql);
    if (!tokens || tokens->size() < 4)
        return {};
    const auto& t = *tokens;
    if (t[0].upper != "SELECT")
        return {};
    if (t[1].upper == "DISTINCT" || t[1].upper == "FIRST" || t[1].upper == "SKIP")
        return {};
    std::size_t from = 0;
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i].upper == "FROM") {
            from = i;
            break;
        }
        if (t[i].upper == "UNION")
            return {};
    }
    // from is still 0 when no FROM was found, and 1 when the select list is empty.
    if (from < 2 || from + 1 >= t.size() || !isName(t[from + 1]))
        return {};
    const Token& table = t[from + 1];
    std::size_t next = from + 2;
    const Token* alias = nullptr;
    if (next < t.size() && t[next].upper == "AS")
        ++next;
    if (next < t.size() && isName(t[next]) && !isClauseWord(t[next].upper)) {
        alias = &t[next];
        ++next;
    }
    // A join is turned away by what follows: in from T join U the word JOIN is taken as the alias,
    // and then U is neither a clause word nor a semicolon. A comma after the table fails the same
    // test.
    if (next < t.size()) {
        const Token& n = t[next];
        if (!(isClauseWord(n.upper) || n.punct == ';'))
            return {};
    }
    // These can still come after a WHERE. A grouped or united result row no longer stands for one
    // row of the table, so it has no row key.
    for (std::size_t i = next; i < t.size(); ++i)
        if (t[i].upper == "GROUP" || t[i].upper == "UNION" || t[i].upper == "HAVING")
            return {};
    const Token& q = alias ? *alias : table;
    const std::string qualifier = sql.substr(q.begin, q.end - q.begin);
    // The select list: a lone * becomes qualifier.*, anything else keeps its text.
    std::string list = sql.substr(t[1].begin, t[from - 1].end - t[1].begin);
    // Firebird takes a bare * only as the whole select list, so with a column added it has to be
    // qualified.
    if (from == 2 && t[1].punct == '*')
        list = qualifier + ".*";
    return sql.substr(0, t[1].begin) + list + ", " + qualifier + ".RDB$DB_KEY " + sql.substr(t[from].begin);
}

namespace {

bool isComparison(std::string_view before)
{
    // before is the rewritten text so far, and only blanks may stand between the operator and the
    // value. LIKE 'x' finds no operator here and stays a literal.
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back())))
        before.remove_suffix(1);
    for (std::string_view op : {"<>", "!=", "^=", "<=", ">=", "=", "<", ">"})
        if (before.size() >= op.size() && before.substr(before.size() - op.size()) == op)
            return true;
    return false;
}

// True when the spans after the scanner's position, past blanks, are "||".
bool concatenatedNext(SqlScanner ahead)
{
    auto span = ahead.next();
    if (span && span->kind == SqlSpanKind::Blank)
        span = ahead.next();
    // The scanner gives || as two marks of one character each. In A = 'x' || B the literal is only
    // a part of the compared value, so it has to stay in place.
    if (!span || span->text != "|")
        return false;
    span = ahead.next();
    return span && span->text == "|";
}

// A run of letters and digits read from its first letter or '_' on: lifting takes "1WHERE"
// and "$WHERE" for the word WHERE.
std::string_view fromFirstLetter(std::string_view run)
{
    while (!run.empty() && !(std::isalpha(static_cast<unsigned char>(run.front())) || run.front() == '_'))
        run.remove_prefix(1);
    return run;
}

// Spans that a name or a number in a diagnostic goes on over: letters, digits and bytes
// from 0x80.
bool nameSpan(const SqlSpan& span)
{
    return span.kind == SqlSpanKind::Word || span.kind == SqlSpanKind::Number ||
           (span.kind == SqlSpanKind::Mark && static_cast<unsigned char>(span.text.front()) >= 0x80);
}

// True when the span after the scanner's position is a number.
bool numberNext(SqlScanner ahead)
{
    const auto span = ahead.next();
    return span && span->kind == SqlSpanKind::Number;
}

} // namespace

std::optional<LiftedStatement> liftComparedValues(const std::string& sql)
{
    LiftedStatement out;
    bool afterWhere = false;
    SqlScanner scanner(sql);
    while (auto span = scanner.next()) {
        switch (span->kind) {
        case SqlSpanKind::LineComment:
        case SqlSpanKind::BlockComment:
            return std::nullopt;
        case SqlSpanKind::QuotedName:
            if (!span->closed)
                return std::nullopt;
            break;
        case SqlSpanKind::QuotedValue:
            if (!span->closed)
                return std::nullopt;
            if (afterWhere && isComparison(out.text) && !concatenatedNext(scanner)) {
                out.text += '?';
                out.values.push_back(Value::text(unquoted(*span)));
                continue;
            }
            break;
        case SqlSpanKind::Word:
        case SqlSpanKind::Number:
            // Once set, this stays set, so compared values in later subqueries are lifted too.
            // update T set A = 'x' where B = 'y' becomes update T set A = 'x' where B = ? with y
            // as its one value.
            if (iequals(fromFirstLetter(span->text), "WHERE"))
                afterWhere = true;
            break;
        case SqlSpanKind::Mark:
            if (span->text == "?")
                return std::nullopt; // the caller's own parameters: leave the text alone
            break;
        case SqlSpanKind::Blank:
            break;
        }
        out.text += span->text;
    }
    if (out.values.empty())
        return std::nullopt;
    return out;
}

std::string withoutLiterals(std::string_view sql)
{
    std::string out;
    out.reserve(sql.size());
    SqlScanner scanner(sql);
    while (auto span = scanner.next()) {
        const bool number = span->kind == SqlSpanKind::Number || (span->text == "." && numberNext(scanner));
        if (number || nameSpan(*span)) {
            // A name is shown as written; a number, with the points, letters and digits that
            // follow it, becomes #.
            std::size_t end = span->end();
            // ahead runs one span in front, and scanner catches up only when that span belongs to
            // the run; the first one that does not is left for the outer loop. 1.5 is taken whole
            // and gives one #, while T1 is a name and keeps its digit.
            for (SqlScanner ahead = scanner;;) {
                const auto more = ahead.next();
                if (!more || !(nameSpan(*more) || (number && more->text == ".")))
                    break;
                end = more->end();
                scanner = ahead;
            }
            if (number)
                out += '#';
            else
                out.append(sql, span->begin, end - span->begin);
            continue;
        }
        switch (span->kind) {
        case SqlSpanKind::QuotedValue:
            out += "'...'";
            break;
        case SqlSpanKind::LineComment:
            out += "--";
            break;
        case SqlSpanKind::BlockComment:
            out += "/**/";
            break;
        default:
            out += span->text;
            break;
        }
    }
    return out;
}

PositionalStatement withPositionalParameters(std::string_view sql)
{
    PositionalStatement out;
    SqlScanner scanner(sql, SqlComments::NotRead);
    while (auto span = scanner.next()) {
        if (span->text == ":") {
            // The colon counts only with a word right behind it; before a blank or a $ the scanner
            // has not moved and the colon is copied as it is. A = :ID or B = :ID gives A = ? or B
            // = ? with ID listed twice, one name for each ? in order.
            SqlScanner ahead = scanner;
            const auto name = ahead.next();
            if (name && name->kind == SqlSpanKind::Word && name->text.front() != '$') {
                out.names.emplace_back(name->text);
                out.text += '?';
                scanner = ahead;
                continue;
            }
        }
        out.text += span->text;
    }
    return out;
}

bool changesMetadata(const std::string& sql)
{
    // Only the first run of letters is compared, and as a whole: drop table T matches DROP,
    // dropped does not.
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i])))
        ++i;
    std::size_t end = i;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
        ++end;
    const std::string_view word = std::string_view(sql).substr(i, end - i);
    for (const char* w : {"CREATE", "ALTER", "DROP", "RECREATE", "COMMENT", "GRANT", "REVOKE", "DECLARE"})
        if (iequals(word, w))
            return true;
    return false;
}

} // namespace qv::db
