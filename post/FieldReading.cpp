/*
 * Turns field text into trimmed text or number text, and learns from a table's column descriptions
 * which of the two number forms a column gets.
 */
#include "post/FieldReading.h"

#include "db/NumberText.h"
#include "db/Text.h"

namespace qv::post {

std::string trimmedText(std::string_view text)
{
    return std::string(db::trimmed(text));
}

std::string wholeNumberText(std::string_view text, std::int32_t fallback)
{
    return std::to_string(db::wholeNumberOr(text, fallback));
}

std::string decimalNumberText(std::string_view text, double fallback)
{
    return db::formatNumber(db::decimalOr(text, fallback));
}

// Letter case is ignored, so sal_qty finds SAL_QTY; with an empty list the answer is false, and
// numberTextFor then writes whole numbers.
bool FractionColumns::has(std::string_view column) const
{
    for (const std::string& name : names)
        if (db::iequals(name, column))
            return true;
    return false;
}

FractionColumns fractionColumns(db::Connection& connection, const std::string& table)
{
    FractionColumns out;
    for (const db::Column& column : connection.select("SELECT FIRST 0 * FROM " + table).columns)
        if (db::takesFraction(column))
            out.names.push_back(column.name);
    return out;
}

std::string numberTextFor(bool fraction, std::string_view text)
{
    return fraction ? decimalNumberText(text, 0) : wholeNumberText(text, 0);
}

} // namespace qv::post
