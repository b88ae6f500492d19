#pragma once

// What the survey may show of a stored value: a card number at most as its first six and
// last four digits, an expiry date not at all, a member's identifier by its last four
// characters. Columns are known by name, in any letter case.

#include <string>
#include <string_view>

namespace qv::survey {

// The text to show for the value of column; text as stored (bytes).
std::string shownValue(std::string_view column, const std::string& text);

} // namespace qv::survey
