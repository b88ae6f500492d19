#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::post {

// The year part of a date is not a whole number, or its month and day name no day of the
// calendar. Names the offending text.
class DateConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Dates of the back database are ROC text (year - 1911, "/", month, "/", day: 113/03/15);
// the ERP database keeps them Gregorian ("2024/03/15"). Both cut the text at fixed places
// and shift the year by 1911; month and day are never padded or re-formatted.

// Positions 5 to 10 of s (1-based) are kept as the tail; the first four characters are the
// year, which becomes year - 1911 padded to at least three digits: 2024/03/15 -> 113/03/15.
// Throws DateConversionError when the year text is not a whole number.
std::string GregorianToRoc(std::string_view s);

// The year is everything before the first "/", the month everything up to the next "/",
// the day the rest with blanks and control characters trimmed; the year becomes
// year + 1911 padded to at least four digits: 113/03/15 -> 2024/03/15, 113/3/5 -> 2024/3/5.
// The date rule: month and day are one or two digits each and name a day of the Gregorian
// calendar in that year (months 1 to 12, 29 February in leap years only), so that whatever
// converts is a date every ERP database takes, also into a DATE column.
// Throws DateConversionError when the year text is not a whole number or the month and day
// break the date rule (113/13/45, 112/02/29, 113/0315).
std::string RocToGregorian(std::string_view s);

} // namespace qv::post
