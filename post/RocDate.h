#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::post {

// The year part of a date is not a whole number. Names the offending text.
class DateConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Dates of the back database are ROC text (year - 1911, "/", month, "/", day: 113/03/15);
// the ERP database keeps them Gregorian ("2024/03/15"). Neither function knows a calendar:
// they cut the text at fixed places and shift the year by 1911. Month and day are never
// validated, padded or re-formatted.

// Positions 5 to 10 of s (1-based) are kept as the tail; the first four characters are the
// year, which becomes year - 1911 padded to at least three digits: 2024/03/15 -> 113/03/15.
// Throws DateConversionError when the year text is not a whole number.
std::string GregorianToRoc(std::string_view s);

// The year is everything before the first "/", the month everything up to the next "/",
// the day the rest with blanks and control characters trimmed; the year becomes
// year + 1911 padded to at least four digits: 113/03/15 -> 2024/03/15.
// Throws DateConversionError when the year text is not a whole number.
std::string RocToGregorian(std::string_view s);

} // namespace qv::post
