#pragma once

#include "db/Params.h"

#include <filesystem>
#include <string_view>

namespace qv::app {

// The registry of named connections: the file connections.ini in the configuration
// folder, one section per connection name ([Druvik]) with the keys of a connection's
// parameter list. Read afresh on every call, so a change takes effect at the next open.
// A missing file or section gives an empty list (the open then fails naming no database);
// a file that is there and cannot be read throws UnreadableFile (IniFile.h), which fails the
// open.
db::ParamList loadConnection(const std::filesystem::path& folder, std::string_view name);

} // namespace qv::app
