#include "app/ConfigFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

namespace qv::app {

std::filesystem::path configFolder(const std::filesystem::path& exe)
{
    if (const char* home = std::getenv("QUORVANE_HOME"); home && *home)
        return home;
    std::error_code ec;
    auto path = std::filesystem::read_symlink(exe, ec);
    if (ec)
        throw ConfigFolderError("cannot read the executable's own path (" + exe.string() + ": " + ec.message() +
                                "), so the configuration folder is unknown; set QUORVANE_HOME to it");
    return path.parent_path();
}

std::optional<FolderLock> FolderLock::tryAcquire(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ConfigFolderError("cannot open the configuration folder " + folder.string() + ": " +
                                std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::nullopt;
        throw ConfigFolderError("cannot lock the configuration folder " + folder.string() + ": " +
                                std::strerror(error));
    }
    return FolderLock(fd);
}

FolderLock::~FolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace qv::app
