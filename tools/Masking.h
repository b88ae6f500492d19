#pragma once

// What the survey may show of a stored value: a card number (CARD_NO, VISA_NO) at most as its
// first six and last four digits, an expiry date not at all, a member's or customer's
// identifier (MEMBER_ID, CARD_ID, IC_CARD, CST_NO) by its last four characters. Columns are
// known by name, in any letter case.

#include <string>
#include <string_view>

namespace qv::survey {

// The text to show for the value of column; text as stored (bytes).
std::string shownValue(std::string_view column, const std::string& text);

} // namespace qv::survey
