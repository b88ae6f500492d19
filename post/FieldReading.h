#pragma once

#include "db/Error.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::post {

// How the posting stages read the fields of a row and place values into SQL text.

// A field that must have a value is null.
class NullField : public db::FieldError {
public:
    using db::FieldError::FieldError;
};

// Field text: the current row's value of the field as text, no blanks removed; null gives
// the empty text. An unknown field throws db::FieldError.
std::string fieldText(const db::RowSet& rows, std::string_view name);

// Field value text: the same, but a null field throws NullField.
std::string fieldValueText(const db::RowSet& rows, std::string_view name);

// The text with leading and trailing blanks and control characters removed.
std::string trimmedText(std::string_view text);

// A whole number with a default, written back as decimal digits with a leading "-" when
// negative: the standard integer conversion of the text, or fallback where it fails.
std::string wholeNumberText(std::string_view text, std::int32_t fallback);

// A decimal number with a default, written back as number text (12.5, 3, 1E20).
std::string decimalNumberText(std::string_view text, double fallback);

// The columns of one table that take a fraction (db::takesFraction), by name in upper case.
struct FractionColumns {
    std::vector<std::string> names;
    bool has(std::string_view column) const;
};

// Learns them from the table itself: the column descriptions of "SELECT FIRST 0 * FROM
// <table>", which reads no row (a false WHERE would still visit every one). Throws what the
// database reports (a missing table).
FractionColumns fractionColumns(db::Connection& connection, const std::string& table);

// A number read from a back field, written for a column of the ERP database: where the
// column takes a fraction, the decimal number with default 0 as number text (12.5); else
// the whole number with default 0 (12.5 gives 0).
std::string numberTextFor(bool fraction, std::string_view text);

// A value of the database as a person reads it in a log line (UTF-8).
std::string shown(std::string_view data);

// The lines of a statement joined by CR LF, run through a statement object: the object is
// closed and given the new text, then executed. Throws what the database reports.
void executeLines(db::Query& query, const std::vector<std::string>& lines);
// The same, returning the number of rows the statement changed.
long executeLinesCounted(db::Query& query, const std::vector<std::string>& lines);
void openLines(db::Query& query, const std::vector<std::string>& lines);

// A row set closed, given the select and opened (fetched in full). Read-only row sets fetch
// no row keys.
void openRows(db::RowSet& rows, std::string sql, bool readOnly = true);
// Opens the rows a stage has marked to move, read a row at a time (forward-only): what the
// run holds does not grow with a backlog.
void openMarkedRows(db::RowSet& rows, std::string sql);

} // namespace qv::post
