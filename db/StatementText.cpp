#include "db/StatementText.h"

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

// Splits SQL text into words, quoted names, string literals and punctuation, skipping
// comments. Parentheses raise the depth; only depth-0 tokens are kept.
std::optional<std::vector<Token>> topLevelTokens(const std::string& s)
{
    std::vector<Token> out;
    int depth = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            auto e = s.find("*/", i + 2);
            if (e == std::string::npos)
                return std::nullopt;
            i = e + 2;
        } else if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            for (;;) {
                if (j >= s.size())
                    return std::nullopt;
                if (s[j] == c) {
                    if (j + 1 < s.size() && s[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            if (depth == 0)
                out.push_back({i, j + 1, c == '"' ? std::string(1, '"') : std::string(), c});
            i = j + 1;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$'))
                ++j;
            if (depth == 0)
                out.push_back({i, j, upperAscii(std::string_view(s).substr(i, j - i)), 0});
            i = j;
        } else {
            if (c == '(')
                ++depth;
            if (depth == 0)
                out.push_back({i, i + 1, std::string(), c});
            if (c == ')')
                --depth;
            ++i;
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
    if (next < t.size()) {
        const Token& n = t[next];
        if (!(isClauseWord(n.upper) || n.punct == ';'))
            return {};
    }
    for (std::size_t i = next; i < t.size(); ++i)
        if (t[i].upper == "GROUP" || t[i].upper == "UNION" || t[i].upper == "HAVING")
            return {};
    const Token& q = alias ? *alias : table;
    const std::string qualifier = sql.substr(q.begin, q.end - q.begin);
    // The select list: a lone * becomes qualifier.*, anything else keeps its text.
    std::string list = sql.substr(t[1].begin, t[from - 1].end - t[1].begin);
    if (from == 2 && t[1].punct == '*')
        list = qualifier + ".*";
    return sql.substr(0, t[1].begin) + list + ", " + qualifier + ".RDB$DB_KEY " + sql.substr(t[from].begin);
}

namespace {

bool isComparison(std::string_view before)
{
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back())))
        before.remove_suffix(1);
    for (std::string_view op : {"<>", "!=", "^=", "<=", ">=", "=", "<", ">"})
        if (before.size() >= op.size() && before.substr(before.size() - op.size()) == op)
            return true;
    return false;
}

bool concatenatedAfter(const std::string& sql, std::size_t from)
{
    while (from < sql.size() && std::isspace(static_cast<unsigned char>(sql[from])))
        ++from;
    return sql.compare(from, 2, "||") == 0;
}

} // namespace

std::optional<LiftedStatement> liftComparedValues(const std::string& sql)
{
    LiftedStatement out;
    bool afterWhere = false;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if ((c == '-' && sql.compare(i, 2, "--") == 0) || (c == '/' && sql.compare(i, 2, "/*") == 0))
            return std::nullopt;
        if (c == '"') {
            const auto e = sql.find('"', i + 1);
            if (e == std::string::npos)
                return std::nullopt;
            out.text.append(sql, i, e + 1 - i);
            i = e + 1;
        } else if (c == '\'') {
            std::string value;
            std::size_t j = i + 1;
            for (;; ++j) {
                if (j >= sql.size())
                    return std::nullopt;
                if (sql[j] == '\'') {
                    if (j + 1 < sql.size() && sql[j + 1] == '\'') {
                        value += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                value += sql[j];
            }
            if (afterWhere && isComparison(out.text) && !concatenatedAfter(sql, j + 1)) {
                out.text += '?';
                out.values.push_back(Value::text(std::move(value)));
            } else {
                out.text.append(sql, i, j + 1 - i);
            }
            i = j + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$'))
                ++j;
            if (iequals(std::string_view(sql).substr(i, j - i), "WHERE"))
                afterWhere = true;
            out.text.append(sql, i, j - i);
            i = j;
        } else {
            if (c == '?')
                return std::nullopt; // the caller's own parameters: leave the text alone
            out.text += c;
            ++i;
        }
    }
    if (out.values.empty())
        return std::nullopt;
    return out;
}

std::string withoutLiterals(std::string_view sql)
{
    const auto nameChar = [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$' ||
               static_cast<unsigned char>(ch) >= 0x80;
    };
    std::string out;
    out.reserve(sql.size());
    std::size_t i = 0;
    while (i < sql.size()) {
        const char ch = sql[i];
        if (ch == '\'') {
            // A doubled quote inside stays inside.
            std::size_t end = i + 1;
            while (end < sql.size() && !(sql[end] == '\'' && (end + 1 >= sql.size() || sql[end + 1] != '\'')))
                end += sql[end] == '\'' ? 2 : 1;
            out += "'...'";
            i = end + 1;
        } else if (ch == '"') {
            const std::size_t end = sql.find('"', i + 1);
            const std::size_t stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql, i, stop - i);
            i = stop;
        } else if (sql.compare(i, 2, "--") == 0) {
            const std::size_t end = sql.find('\n', i);
            out += "--";
            i = end == std::string_view::npos ? sql.size() : end;
        } else if (sql.compare(i, 2, "/*") == 0) {
            const std::size_t end = sql.find("*/", i + 2);
            out += "/**/";
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (nameChar(ch) && !std::isdigit(static_cast<unsigned char>(ch))) {
            while (i < sql.size() && nameChar(sql[i]))
                out += sql[i++];
        } else if (std::isdigit(static_cast<unsigned char>(ch)) ||
                   (ch == '.' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            while (i < sql.size() && (nameChar(sql[i]) || sql[i] == '.'))
                ++i;
            out += '#';
        } else {
            out += ch;
            ++i;
        }
    }
    return out;
}

bool changesMetadata(const std::string& sql)
{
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
