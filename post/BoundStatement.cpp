#include "post/BoundStatement.h"

#include "db/Error.h"
#include "db/SqlText.h"

namespace qv::post {

namespace {

// Digits with at most one point and at least one digit, after an optional sign.
bool plainNumber(std::string_view text)
{
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    bool digit = false, point = false;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

// Digits alone, one to nine of them, after an optional minus: fits an integer as it stands.
bool smallWhole(std::string_view text)
{
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    if (text.empty() || text.size() > 9)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

BoundStatement& BoundStatement::sql(std::string_view text)
{
    literal_.append(text);
    bound_.append(text);
    return *this;
}

BoundStatement& BoundStatement::bind(const std::string& literalText, const std::string& value)
{
    literal_.append(literalText);
    bound_.push_back('?');
    values_.push_back(db::Value::text(value));
    return *this;
}

BoundStatement& BoundStatement::quoted(const std::string& value)
{
    const std::string literalText = "'" + db::sqlQuote(value) + "'";
    if (value.empty() || value.find('\0') != std::string::npos)
        return sql(literalText);
    return bind(literalText, value);
}

BoundStatement& BoundStatement::number(const std::string& value)
{
    const std::string literalText = db::bare(value);
    return plainNumber(value) ? bind(literalText, value) : sql(literalText);
}

BoundStatement& BoundStatement::comparedWhole(const std::string& value)
{
    const std::string literalText = db::bare(value);
    return smallWhole(value) ? bind(literalText, value) : sql(literalText);
}

void BoundStatement::execute(db::Connection& connection) const
{
    if (values_.empty()) {
        connection.execute(literal_);
        return;
    }
    try {
        connection.executeWith(bound_, values_, false);
        return;
    } catch (const db::ConnectionLost&) {
        throw;
    } catch (const db::LockConflict&) {
        throw; // the literal form would wait for the same lock
    } catch (const db::DbError&) {
        // Rolled back: the literal form gives the outcome, or the failure, of the text itself.
    }
    connection.execute(literal_);
}

} // namespace qv::post
