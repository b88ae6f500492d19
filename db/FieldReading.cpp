/*
 * Reads fields of a row set's current row as text and runs statements given as lines. The query or
 * row set is closed and given its new text before each run, so one object can serve many
 * statements in turn.
 */
#include "db/FieldReading.h"

#include "db/CodePage.h"

#include <utility>

namespace qv::db {

std::string fieldText(const RowSet& rows, std::string_view name)
{
    return rows.field(name).asText();
}

std::string fieldValueText(const RowSet& rows, std::string_view name)
{
    const Field f = rows.field(name);
    // Only null throws; an empty value that is not null passes and comes back as empty text.
    if (f.isNull())
        throw NullField("field " + std::string(name) + " is null");
    return f.asText();
}

std::string shown(std::string_view data)
{
    return toDisplayText(data);
}

namespace {

void setLines(Query& query, const std::vector<std::string>& lines)
{
    query.close();
    query.clear();
    for (const std::string& line : lines)
        query.add(line);
}

void reopen(RowSet& rows, std::string sql, bool readOnly, bool forwardOnly)
{
    rows.close();
    // Both modes are set on every call, before the open, so none is left over from an earlier use.
    rows.setReadOnly(readOnly);
    rows.setForwardOnly(forwardOnly);
    rows.setCommandText(std::move(sql));
    rows.open();
}

} // namespace

void executeLines(Query& query, const std::vector<std::string>& lines)
{
    setLines(query, lines);
    query.execute();
}

long executeLinesCounted(Query& query, const std::vector<std::string>& lines)
{
    setLines(query, lines);
    return query.executeCounted();
}

void openLines(Query& query, const std::vector<std::string>& lines)
{
    setLines(query, lines);
    query.open();
}

void openRows(RowSet& rows, std::string sql, bool readOnly)
{
    reopen(rows, std::move(sql), readOnly, false);
}

void openMarkedRows(RowSet& rows, std::string sql)
{
    reopen(rows, std::move(sql), true, true);
}

} // namespace qv::db
