#include "db/Error.h"

#include "db/StatementText.h"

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

std::string withoutQuotedValues(std::string message)
{
    const std::pair<const char*, char> quoted[] = {{"string \"", '"'}, {"value \"", '"'}, {"key value is (", ')'}};
    for (const auto& [lead, close] : quoted) {
        const std::string opening(lead);
        for (auto at = message.find(opening); at != std::string::npos; at = message.find(opening, at)) {
            const auto from = at + opening.size();
            const auto to = message.find(close, from);
            if (to == std::string::npos)
                break;
            message.replace(from, to - from, "...");
            at = from + 3;
        }
    }
    return message;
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
