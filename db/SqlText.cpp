/*
 * Helpers for building SQL text from values and lines.
 */
#include "db/SqlText.h"

#include "db/Error.h"
#include "db/NumberText.h"

namespace qv::db {

std::string sqlQuote(std::string_view value)
{
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out;
}

std::string bare(std::string_view value)
{
    // Unquoted text would be read as SQL, so whatever isNumberText rejects throws instead of
    // reaching the statement.
    if (!isNumberText(value))
        throw SqlTextError("'" + std::string(value) + "' is not a number and cannot be placed into SQL text unquoted");
    return std::string(value);
}

std::string joinLines(const std::vector<std::string>& lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Breaks go between lines only: none after the last, and an empty list gives empty text.
        if (i)
            out += "\r\n";
        out += lines[i];
    }
    return out;
}

} // namespace qv::db
