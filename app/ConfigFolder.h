#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace qv::app {

// The configuration folder cannot be found, or is held by another agent.
class ConfigFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder the agent reads its configuration from: the folder named by the environment
// variable QUORVANE_HOME when it is set and not empty, else the folder of the executable
// (exe, default /proc/self/exe). Never the working directory: when the executable's own
// path cannot be read, throws ConfigFolderError saying so.
std::filesystem::path configFolder(const std::filesystem::path& exe = "/proc/self/exe");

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
