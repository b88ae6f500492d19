/*
 * Finds the folder the configuration is read from, says in words why a folder cannot be used, and
 * locks it against a second agent. configFolder only works out a path and does not check that it
 * exists; that is left to folderProblem. FolderLock owns an open descriptor of the folder, and the
 * lock lasts as long as that stays open. A lock held elsewhere is reported as nullopt, whereas
 * other failures to open or lock throw ConfigFolderError.
 */
#include "app/ConfigFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qv::app {

namespace {

// A path with its links resolved as far as it exists (the rest as written), for comparing.
std::filesystem::path resolved(const std::filesystem::path& path)
{
    std::error_code ec;
    auto out = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

} // namespace

std::vector<std::filesystem::path> installedBinFolders()
{
    // Given by CMake (app/CMakeLists.txt): the install prefix's bin folder and the package's.
    return {QUORVANE_INSTALL_BINDIR, QUORVANE_PACKAGE_BINDIR};
}

std::filesystem::path configFolder(const std::filesystem::path& exe, const std::vector<std::filesystem::path>& installed)
{
    if (const char* home = std::getenv("QUORVANE_HOME"); home && *home)
        return home;
    std::error_code ec;
    // exe has to be a symbolic link, as /proc/self/exe is; a plain file's path fails here and ends
    // in the exception.
    auto path = std::filesystem::read_symlink(exe, ec);
    if (ec)
        throw ConfigFolderError("cannot read the executable's own path (" + exe.string() + ": " + ec.message() +
                                "), so the configuration folder is unknown; set QUORVANE_HOME to it");
    const std::filesystem::path folder = path.parent_path();
    const std::filesystem::path own = resolved(folder);
    // With /usr/bin among the installed folders, an executable there gives /etc/quorvane; one in a
    // folder not listed gives that folder.
    for (const std::filesystem::path& bin : installed)
        if (!bin.empty() && resolved(bin) == own)
            return kInstalledConfigFolder;
    return folder;
}

std::optional<std::string> folderProblem(const std::filesystem::path& folder)
{
    const std::string name = "the configuration folder " + folder.string();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        if (error == ENOENT)
            return name + " does not exist";
        return name + " cannot be read: " + std::strerror(error);
    }
    if (!S_ISDIR(st.st_mode))
        return name + " is not a folder";
    // Its files are opened by name (search) and the agent locks the folder itself (read).
    if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
        return name + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
}

std::optional<FolderLock> FolderLock::tryAcquire(const std::filesystem::path& folder)
{
    // Close-on-exec keeps a program started by the agent from inheriting the descriptor, which
    // would hold the lock after the agent had ended.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw ConfigFolderError("cannot open the configuration folder " + folder.string() + ": " +
                                std::strerror(errno));
    // flock ties the lock to this one open of the folder, so a second tryAcquire in the same
    // process is refused too.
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
    // A moved-from lock holds -1 and has nothing to close.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace qv::app
