#pragma once

#include "db/Error.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// How the stages of collection and posting read the fields of a row, show database values
// in log lines and run statements given as lines.

// A field that must have a value is null.
class NullField : public FieldError {
public:
    using FieldError::FieldError;
};

// Field text: the current row's value of the field as text, no blanks removed; null gives
// the empty text. An unknown field throws FieldError.
std::string fieldText(const RowSet& rows, std::string_view name);

// Field value text: the same, but a null field throws NullField.
std::string fieldValueText(const RowSet& rows, std::string_view name);

// A value of the database as a person reads it in a log line (UTF-8).
std::string shown(std::string_view data);

// The lines of a statement joined by CR LF, run through a statement object: the object is
// closed and given the new text, then executed. Throws what the database reports.
void executeLines(Query& query, const std::vector<std::string>& lines);
// The same, returning the number of rows the statement changed.
long executeLinesCounted(Query& query, const std::vector<std::string>& lines);
void openLines(Query& query, const std::vector<std::string>& lines);

// A row set closed, given the select and opened (fetched in full). Read-only row sets fetch
// no row keys.
void openRows(RowSet& rows, std::string sql, bool readOnly = true);
// Opens the rows a stage has marked to move, read a row at a time (forward-only): what the
// run holds does not grow with a backlog.
void openMarkedRows(RowSet& rows, std::string sql);

} // namespace qv::db
