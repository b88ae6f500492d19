#pragma once

// The environment in which the program tests start the agent executable.

#include "AgentFixture.h"

#include <filesystem>
#include <map>
#include <string>

namespace qv::test {

// The agent's configuration folder, a timer interval of 100 ms and no display.
inline std::map<std::string, std::string> environment(const std::filesystem::path& folder)
{
    return {{"QUORVANE_HOME", folder.string()}, {"QUORVANE_TICK_MS", "100"}, {"QT_QPA_PLATFORM", "offscreen"}};
}

inline std::map<std::string, std::string> environment(const AgentStore& store)
{
    return environment(store.folder());
}

} // namespace qv::test
