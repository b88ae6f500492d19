#include "post/FieldReading.h"

#include "db/CodePage.h"
#include "db/NumberText.h"
#include "db/Query.h"
#include "db/Text.h"

namespace qv::post {

std::string fieldText(const db::RowSet& rows, std::string_view name)
{
    return rows.field(name).asText();
}

std::string fieldValueText(const db::RowSet& rows, std::string_view name)
{
    const db::Field f = rows.field(name);
    if (f.isNull())
        throw NullField("field " + std::string(name) + " is null");
    return f.asText();
}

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

std::string shown(std::string_view data)
{
    return db::toDisplayText(data);
}

namespace {
void setLines(db::Query& query, const std::vector<std::string>& lines)
{
    query.close();
    query.clear();
    for (const std::string& line : lines)
        query.add(line);
}
} // namespace

void executeLines(db::Query& query, const std::vector<std::string>& lines)
{
    setLines(query, lines);
    query.execute();
}

long executeLinesCounted(db::Query& query, const std::vector<std::string>& lines)
{
    setLines(query, lines);
    return query.executeCounted();
}

void openLines(db::Query& query, const std::vector<std::string>& lines)
{
    setLines(query, lines);
    query.open();
}

namespace {

void reopen(db::RowSet& rows, std::string sql, bool readOnly, bool forwardOnly)
{
    rows.close();
    rows.setReadOnly(readOnly);
    rows.setForwardOnly(forwardOnly);
    rows.setCommandText(std::move(sql));
    rows.open();
}

} // namespace

void openRows(db::RowSet& rows, std::string sql, bool readOnly)
{
    reopen(rows, std::move(sql), readOnly, false);
}

void openMarkedRows(db::RowSet& rows, std::string sql)
{
    reopen(rows, std::move(sql), true, true);
}

} // namespace qv::post
