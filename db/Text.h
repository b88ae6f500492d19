#pragma once

#include <string>
#include <string_view>

namespace qv::db {

// The text helpers every layer shares. Database text is bytes in code page 950 (Big5): only
// ASCII letters change case. A byte from 0x81 up and the byte after it form one Big5
// character, which is never touched: its trail byte may look like an ASCII letter
// (\xA4\x61 is not \xA4\x41).

// True when a and b are equal but for the letter case of ASCII letters outside Big5
// characters.
bool iequals(std::string_view a, std::string_view b) noexcept;

// s without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view trimmed(std::string_view s) noexcept;

// s with the letters a to z outside Big5 characters upper-cased.
std::string upperAscii(std::string_view s);

} // namespace qv::db
