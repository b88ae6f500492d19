#include "db/Error.h"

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

DbError::DbError(std::string database, long code, int sqlCode, std::string message, std::string sql)
    : Error(describe(database, code, message, sql)), database_(std::move(database)), code_(code), sqlCode_(sqlCode),
      message_(std::move(message)), sql_(std::move(sql))
{
}

} // namespace qv::db
