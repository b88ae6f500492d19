#include "db/Error.h"

#include "db/StatementText.h"

#include <string_view>
#include <utility>

namespace qv::db {

namespace {
std::string describe(const std::string& database, long code, const std::string& message, const std::string& sql)
{
    std::string text = "database " + (database.empty() ? std::string("(none)") : database) + ": Firebird error " +
                       std::to_string(code) + ": " + message;
    if (!sql.empty())
        text += "\nSQL: " + sql;
    return text;
}
} // namespace

namespace {

// True when every single quote of the line pairs with the next around "...": a line made
// clean before, left as it is.
bool onlyHiddenValues(std::string_view line)
{
    for (auto at = line.find('\''); at != std::string_view::npos; at = line.find('\'', at + 5))
        if (line.substr(at, 5) != "'...'")
            return false;
    return true;
}

// One line of a message without its values. A value is printed as it stands, quotes and
// parentheses of its own included, so each span runs to the last closing mark of the line
// (or to its end when there is none): a value cannot end it early.
std::string lineWithoutValues(std::string line)
{
    const std::size_t quote = line.find('\'');
    if (quote != std::string::npos && !onlyHiddenValues(line)) {
        const std::size_t last = line.rfind('\'');
        const std::size_t to = last > quote ? last : line.size();
        line.replace(quote + 1, to - quote - 1, "...");
    }
    const std::pair<std::string_view, char> quoted[] = {{"string \"", '"'}, {"value \"", '"'}, {"key value is (", ')'}};
    for (const auto& [lead, close] : quoted) {
        const std::size_t at = line.find(lead);
        if (at == std::string::npos)
            continue;
        const std::size_t from = at + lead.size();
        const std::size_t last = line.rfind(close);
        const std::size_t to = last != std::string::npos && last >= from ? last : line.size();
        line.replace(from, to - from, "...");
    }
    return line;
}

} // namespace

std::string withoutQuotedValues(std::string message)
{
    std::string out;
    std::size_t from = 0;
    while (from <= message.size()) {
        const std::size_t end = message.find('\n', from);
        const std::size_t to = end == std::string::npos ? message.size() : end;
        out += lineWithoutValues(message.substr(from, to - from));
        if (end == std::string::npos)
            break;
        out += '\n';
        from = end + 1;
    }
    return out;
}

std::string diagnosticText(const std::exception& e)
{
    if (const auto* failure = dynamic_cast<const DbError*>(&e))
        return describe(failure->database(), failure->code(), withoutQuotedValues(failure->message()),
                        withoutLiterals(failure->sql()));
    return withoutQuotedValues(e.what());
}

DbError::DbError(std::string database, long code, int sqlCode, std::string message, std::string sql)
    : Error(describe(database, code, message, sql)), database_(std::move(database)), code_(code), sqlCode_(sqlCode),
      message_(std::move(message)), sql_(std::move(sql))
{
}

} // namespace qv::db
