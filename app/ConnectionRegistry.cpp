/*
 * Builds a connection's parameter list from one section of connections.ini, with repeated keys
 * already reduced to their first value.
 */
#include "app/ConnectionRegistry.h"

#include "app/IniFile.h"

namespace qv::app {

db::ParamList loadConnection(const std::filesystem::path& folder, std::string_view name)
{
    db::ParamList params;
    // section() returns a copy, so the loop does not depend on the temporary IniFile.
    for (const auto& [key, value] : IniFile::load(folder / "connections.ini").section(name))
        params.set(key, value);
    return params;
}

} // namespace qv::app
