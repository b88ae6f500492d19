#pragma once

#include "db/Connection.h"
#include "db/FieldReading.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::post {

// How the posting stages read the fields of a row and place values into SQL text.

// The field reading and statement lines that every stage shares (db/FieldReading.h).
using db::executeLines;
using db::executeLinesCounted;
using db::fieldText;
using db::fieldValueText;
using db::NullField;
using db::openLines;
using db::openMarkedRows;
using db::openRows;
using db::shown;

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

} // namespace qv::post
