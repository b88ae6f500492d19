#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv::app {

// The configuration folder cannot be found, or is held by another agent.
class ConfigFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The configuration folder of an installed agent, which the Debian package makes.
inline constexpr const char* kInstalledConfigFolder = "/etc/quorvane";

// The folders an installed executable lives in, as CMake gave them at build time: the bin
// folder of the install prefix (CMAKE_INSTALL_PREFIX, `cmake --install`) and that of the
// Debian package's prefix (/usr/bin). A build tree is neither.
std::vector<std::filesystem::path> installedBinFolders();

// The folder the agent reads its configuration from: the folder named by the environment
// variable QUORVANE_HOME when it is set and not empty; else, for an installed executable
// (exe, default /proc/self/exe, whose folder is one of installed, both compared with their
// links resolved), kInstalledConfigFolder; else the folder of the executable, as for a build
// run from its own folder or an executable copied into a store's folder. Never the working
// directory: when the executable's own path cannot be read, throws ConfigFolderError saying
// so.
std::filesystem::path configFolder(const std::filesystem::path& exe = "/proc/self/exe",
                                   const std::vector<std::filesystem::path>& installed = installedBinFolders());

// Why a configuration folder cannot be used, in words ("the configuration folder /x does not
// exist", "... is not a folder", "... cannot be read: Permission denied"); nullopt when it is a
// folder this process may read and open files in.
std::optional<std::string> folderProblem(const std::filesystem::path& folder);

// An exclusive lock on a configuration folder, held for the life of the object: two agents
// on one folder never run at once. The lock is taken on the folder itself (flock), so no
// file is written; the system frees it when the process ends, however it ends.
class FolderLock {
public:
    // The lock, or nullopt when another process holds it. Throws ConfigFolderError when the
    // folder cannot be opened.
    static std::optional<FolderLock> tryAcquire(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace qv::app
