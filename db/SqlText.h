#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// Placing values into SQL text. The statements of the transfer are built by joining
// fixed fragments and values; these are the only two ways a value goes in.

// The value for use between single quotes: every single quote doubled.
std::string sqlQuote(std::string_view value);

// A value placed without quotes. It must read as a number (see parseNumber); it is
// returned unchanged. Anything else throws SqlTextError before any text is sent.
std::string bare(std::string_view value);

// Joins statement lines with CR LF, as a statement given line by line is sent.
std::string joinLines(const std::vector<std::string>& lines);

} // namespace qv::db
