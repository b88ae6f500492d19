#pragma once

// What the survey may show of a stored value: a card number (CARD_NO, VISA_NO, CREDIT_ID) at
// most as its first six and last four digits, an expiry date not at all, a member's or
// customer's identifier (MEMBER_ID, CARD_ID, IC_CARD, CST_NO) by its last four characters.
// Columns are known by name, in any letter case. And how every value from a database, a
// configuration file or the command line is printed: with its control characters escaped,
// so that no value can make a line of the survey's output, nor send a terminal a command.

#include <string>
#include <string_view>

namespace qv::survey {

// The text to show for the value of column; text as stored (bytes).
std::string shownValue(std::string_view column, const std::string& text);

// A value that may hold a card number (digits, with blanks or dashes perhaps) as its first six
// and last four digits, every other character a '*'; a number of ten digits or fewer shows its
// last four only (six and four would show it whole).
std::string maskedCardNumber(std::string_view text);

// Text as part of one printed line: a control character (C0, DEL, the C1 controls U+0080 to
// U+009F, the line and paragraph separators U+2028 and U+2029) is written as an escape ("\n",
// "\r", "\t", "\x1B", "\u0085", "\u2028"), and so is every byte that is not part of well-formed
// UTF-8 ("\xB8"). Well-formed UTF-8 text without control characters passes unchanged.
std::string printable(std::string_view text);

// A diagnostic (db::diagnosticText: a message's lines, then the statement on a line of its
// own) as one printable line: its line breaks become blanks, anything else as printable().
std::string printableDiagnostic(std::string_view text);

// Text as a JSON string: quotes and backslashes escaped, the control characters of printable()
// as "\u000a", "\u0085", "\u2028", and every byte that is not part of well-formed UTF-8
// replaced by U+FFFD.
std::string jsonString(std::string_view text);

} // namespace qv::survey
