#include "app/ConfigFolder.h"

#include <cstdlib>
#include <system_error>

namespace qv::app {

std::filesystem::path configFolder()
{
    if (const char* home = std::getenv("QUORVANE_HOME"); home && *home)
        return home;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

} // namespace qv::app
