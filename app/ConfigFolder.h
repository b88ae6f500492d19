#pragma once

#include <filesystem>

namespace qv::app {

// The folder the agent reads its configuration from: the folder named by the environment
// variable QUORVANE_HOME when it is set and not empty, else the executable's own folder
// (never the working directory).
std::filesystem::path configFolder();

} // namespace qv::app
