#pragma once

#include <string>
#include <string_view>

namespace qv::db {

// The stores keep text in Big5 (code page 950); the agent's own texts are UTF-8.

// Our own UTF-8 text as the databases store it. This is the one place where a literal of
// the program that goes into SQL (such as "銷" or "退") is converted. Throws
// std::invalid_argument when the text has a character code page 950 lacks.
std::string toDatabaseText(std::string_view utf8);

// Database text as a person reads it (logs, window). Bytes that do not form a code page
// 950 character are shown as U+FFFD; the conversion never fails.
std::string toDisplayText(std::string_view big5);

} // namespace qv::db
