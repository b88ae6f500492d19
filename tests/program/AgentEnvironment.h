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

// Another configuration folder with the files of the store's own: an agent started from it
// works on the same store (as a second machine pointed at it would).
struct CopiedFolder {
    std::filesystem::path path;
    explicit CopiedFolder(const AgentStore& store) : path(store.folder().string() + "-copy")
    {
        std::filesystem::create_directories(path);
        for (const auto& file : std::filesystem::directory_iterator(store.folder()))
            std::filesystem::copy_file(file.path(), path / file.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
    }
    ~CopiedFolder() { std::filesystem::remove_all(path); }
    CopiedFolder(const CopiedFolder&) = delete;
    CopiedFolder& operator=(const CopiedFolder&) = delete;
};

} // namespace qv::test
