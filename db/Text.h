#pragma once

#include <string>
#include <string_view>

namespace qv::db {

// The text helpers every layer shares. Database text is bytes: only ASCII letters change
// case, and bytes above 0x7F (Big5 lead and trail bytes) are never touched.

// True when a and b are equal but for the letter case of ASCII letters.
bool iequals(std::string_view a, std::string_view b) noexcept;

// s without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view trimmed(std::string_view s) noexcept;

// s with the letters a to z upper-cased.
std::string upperAscii(std::string_view s);

} // namespace qv::db
