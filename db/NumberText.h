#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::db {

// Reads a number written as: optional blanks, optional sign, digits with an optional
// decimal point and fraction (at least one digit in all), an optional exponent
// (e or E, optional sign, digits), optional blanks. Anything else, the empty text
// included, gives nullopt.
std::optional<double> parseNumber(std::string_view text);

// True when parseNumber accepts the text.
bool isNumberText(std::string_view text);

// The standard integer conversion: leading blanks skipped, an optional "+" or "-", then
// nothing but the digits of a whole number in the 32-bit signed range up to the end. Any
// other text (empty, a trailing blank, a decimal point) gives nullopt.
std::optional<std::int32_t> standardInteger(std::string_view text);

// The reading rules of the posting stages. A whole number with a default: the standard
// integer conversion, or the default where it fails. A decimal number with a default:
// parseNumber, or the default where it fails.
std::int32_t wholeNumberOr(std::string_view text, std::int32_t fallback);
double decimalOr(std::string_view text, double fallback);

// The whole number a text writes exactly, without a detour through floating point: blanks
// around it, an optional sign and digits, in the 64-bit range. nullopt for anything else.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// The shortest decimal text of v with at most 15 significant digits: 12.5, 2, 0.25, -3.
// Very large or very small magnitudes use an exponent (1E20, 1.5E-6). NaN and infinities
// are not numbers a database column holds; they give "0".
std::string formatNumber(double v);

// The decimal text of units * 10^-scale without the scale's trailing zeros: 12.50 -> 12.5.
std::string formatDecimal(std::int64_t units, int scale);

} // namespace qv::db
