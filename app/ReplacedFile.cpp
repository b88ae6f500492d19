/*
 * Swaps a file's contents by way of a temporary file in the same folder, because rename is atomic
 * only within one file system. Leftovers of dead processes go first, then the new text is written,
 * flushed and closed before the rename, so the target name never points at data not yet flushed.
 * Each failing step ends in an exception carrying the system's error code.
 */
#include "app/ReplacedFile.h"

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::app {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& file, int error)
{
    throw std::system_error(error, std::generic_category(), what + " " + file.string());
}

// The prefix of every temporary file of path: ".<name>.".
std::string temporaryPrefix(const std::filesystem::path& path)
{
    return "." + path.filename().string() + ".";
}

// Removes the temporary files of writers that are gone: a killed run leaves its own behind,
// and nothing else ever renames it.
void removeLeftovers(const std::filesystem::path& folder, const std::string& prefix)
{
    std::error_code ec;
    // Cleanup is best effort: a folder that cannot be listed just ends the loop.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const auto dot = rest.find('.');
        // The rest must be digits, then a dot. With the prefix ".a.ini.", the name
        // ".a.ini.4711.Xy12ab" leaves "4711.Xy12ab": the first non-digit is the dot at 4, so the
        // pid is 4711.
        if (dot == std::string::npos || dot == 0 || rest.find_first_not_of("0123456789") != dot)
            continue;
        const long pid = std::stol(rest.substr(0, dot));
        // Signal 0 only tests for existence. EPERM means a live process of another user, so only
        // ESRCH permits removal.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ::unlink(it->path().c_str());
    }
}

void writeAll(int fd, std::string_view text, const std::filesystem::path& file)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written sets no errno, so EIO stands in.
        if (n <= 0)
            fail("cannot write", file, n < 0 ? errno : EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void replaceFile(const std::filesystem::path& path, std::string_view text)
{
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = temporaryPrefix(path);
    removeLeftovers(folder, prefix);

    std::string name = (folder / (prefix + std::to_string(::getpid()) + ".XXXXXX")).string();
    // mkostemp writes the chosen name back into this buffer, so it must be writable and
    // null-terminated.
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    // O_CREAT | O_EXCL: a file or link already at that name is never opened.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        fail("cannot create a file beside", path, errno);
    const std::filesystem::path temporary(pattern.data());
    bool open = true;
    try {
        writeAll(fd, text, temporary);
        if (::fchmod(fd, 0644) != 0)
            fail("cannot set the mode of", temporary, errno);
        if (::fsync(fd) != 0)
            fail("cannot flush", temporary, errno);
        // Cleared before close, so that the handler never closes the descriptor twice.
        open = false;
        if (::close(fd) != 0)
            fail("cannot close", temporary, errno);
    } catch (...) {
        if (open)
            ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("cannot rename a new file over", path, error);
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace qv::app
