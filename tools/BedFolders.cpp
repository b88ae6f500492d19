/*
 * Walks to folders from / by descriptor and changes what is inside them relative to that
 * descriptor. openWay takes one name at a time through openChild or makeChild, which both open
 * with openFolderAt, hand the descriptor to a Folder and let checkFolder judge owner and mode.
 * putFile and putLink build the new entry under a name from freshName and rename it into place, so
 * a reader sees the old entry or the new one. Trouble leaves as a BedError: refuse states a broken
 * rule, fail adds the text of errno.
 */
#include "tools/BedFolders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qv::sample {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Tries for a free temporary name beside a file before giving up.
constexpr int kFreshNameTries = 100;

std::string userName(uid_t uid)
{
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    const group* gr = ::getgrgid(gid);
    return gr ? gr->gr_name : std::to_string(gid);
}

std::string octal(unsigned mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%o", mode);
    return text;
}

// Reads errno, so callers that clean up first must save it and put it back.
[[noreturn]] void fail(const std::string& what)
{
    throw BedError(what + ": " + std::strerror(errno));
}

// Opens folder name inside dirfd without following a link and checks nothing yet; nothing
// when it is absent. A link or something else than a folder is refused.
std::optional<std::pair<int, struct stat>> openFolderAt(int dirfd, const std::string& name, const std::string& path)
{
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("could not read " + path);
    }
    if (S_ISLNK(st.st_mode))
        refuse(path, "it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        refuse(path, "it is a " + typeName(st) + ", not a folder");
    // The flags repeat the two tests above at the moment of opening, in case the name was changed
    // in between.
    const int fd = ::openat(dirfd, name.c_str(), kFolderFlags);
    if (fd < 0) {
        // Changed since the look above.
        if (errno == ELOOP)
            refuse(path, "it is a symbolic link");
        if (errno == ENOTDIR)
            refuse(path, "it is not a folder");
        if (errno == ENOENT)
            refuse(path, "it does not exist");
        fail("could not open " + path);
    }
    // Replaces the status taken by name with that of the folder really opened, so that the
    // caller's checks concern the descriptor it will use. That descriptor then belongs to the
    // caller.
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        fail("could not read " + path);
    }
    return std::pair{fd, st};
}

} // namespace

void refuse(const std::string& path, const std::string& reason)
{
    throw BedError("refusing " + path + ": " + reason);
}

std::string typeName(const struct stat& st)
{
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR:
        return "directory";
    case S_IFLNK:
        return "symbolic link";
    case S_IFREG:
        return st.st_size == 0 ? "regular empty file" : "regular file";
    case S_IFIFO:
        return "fifo";
    case S_IFSOCK:
        return "socket";
    case S_IFCHR:
        return "character special file";
    case S_IFBLK:
        return "block special file";
    default:
        return "weird file";
    }
}

void checkFolder(const std::string& path, const struct stat& st, const Trust& trust)
{
    if (!S_ISDIR(st.st_mode))
        refuse(path, "it is a " + typeName(st) + ", not a folder");
    if (st.st_uid != trust.uid)
        refuse(path, "it belongs to user " + userName(st.st_uid) + ", not " + userName(trust.uid));
    if (trust.gid && st.st_gid != *trust.gid)
        refuse(path, "its group is not " + groupName(*trust.gid));
    // Owner and group are checked by now; the sticky bit waives just the write bits, so a folder
    // of mode 1777 can pass.
    if (trust.stickyOk && (st.st_mode & S_ISVTX))
        return;
    // With an owning group, 0775 & 0002 is 0 and the folder passes; without one, 0775 & 0022 is
    // 0020 and it is refused.
    const mode_t writers = trust.gid ? S_IWOTH : (S_IWGRP | S_IWOTH);
    if (st.st_mode & writers)
        refuse(path, "others than its owner may write to it (mode " + octal(st.st_mode & 07777) + ")");
}

std::optional<Folder> Folder::openWay(const std::string& path, const Trust& way, bool create)
{
    if (path.empty() || path[0] != '/')
        throw BedError("not an absolute path: " + path);
    const int rootFd = ::open("/", kFolderFlags);
    if (rootFd < 0)
        fail("could not open /");
    // The Folder takes the descriptor before the checks, so that an exception from them closes it.
    Folder folder(rootFd, "/");
    struct stat st {};
    if (::fstat(rootFd, &st) != 0)
        fail("could not read /");
    checkFolder("/", st, way);
    size_t begin = 1;
    while (begin < path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string name = path.substr(begin, end - begin);
        begin = end + 1;
        // Doubled and trailing slashes give empty names: "/srv//bed/" opens srv, then bed.
        if (name.empty())
            continue;
        if (create)
            folder = folder.makeChild(name, 0755, way);
        else if (auto child = folder.openChild(name, way))
            folder = std::move(*child);
        else
            return std::nullopt;
    }
    return folder;
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_))
{
    // -1 marks the moved-from object as owning nothing, so the descriptor is closed once.
    other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string Folder::pathOf(const std::string& name) const
{
    return path_ == "/" ? "/" + name : path_ + "/" + name;
}

std::optional<struct stat> Folder::entry(const std::string& name) const
{
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return st;
    if (errno == ENOENT)
        return std::nullopt;
    fail("could not read " + pathOf(name));
}

std::optional<Folder> Folder::openChild(const std::string& name, const Trust& trust) const
{
    const std::string path = pathOf(name);
    auto opened = openFolderAt(fd_, name, path);
    if (!opened)
        return std::nullopt;
    Folder child(opened->first, path);
    checkFolder(path, opened->second, trust);
    return child;
}

Folder Folder::makeChild(const std::string& name, mode_t mode, const Trust& trust) const
{
    const std::string path = pathOf(name);
    // A folder already there is checked but keeps its owner and mode; the mode argument counts for
    // a new one.
    if (entry(name)) {
        auto existing = openChild(name, trust);
        if (!existing)
            refuse(path, "it does not exist");
        return std::move(*existing);
    }
    if (::mkdirat(fd_, name.c_str(), mode) != 0)
        fail("could not create " + path);
    auto opened = openFolderAt(fd_, name, path);
    if (!opened)
        refuse(path, "it does not exist");
    Folder child(opened->first, path);
    // Through the descriptor just opened: the folder made above, whatever its name holds now.
    if (::fchown(child.fd_, trust.uid, trust.gid ? *trust.gid : static_cast<gid_t>(-1)) != 0 ||
        ::fchmod(child.fd_, mode) != 0)
        fail("could not set the owner and mode of " + path);
    // The status from openFolderAt dates from before the owner and mode were set, so it is read
    // again for the check.
    struct stat st {};
    if (::fstat(child.fd_, &st) != 0)
        fail("could not read " + path);
    checkFolder(path, st, trust);
    return child;
}

std::optional<std::string> Folder::readFile(const std::string& name) const
{
    // O_NONBLOCK keeps the open of a fifo without a writer from hanging; the fstat below then
    // turns it away as no regular file.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text->append(buffer, static_cast<size_t>(n));
        // A read error part way gives nothing, not half a text; an empty file gives an empty
        // string.
        if (n < 0)
            text.reset();
    }
    ::close(fd);
    return text;
}

std::string Folder::freshName(const std::string& name) const
{
    static unsigned counter = 0;
    return name + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

void Folder::putFile(const std::string& name, const std::string& text, mode_t mode, uid_t uid, gid_t gid) const
{
    const std::string path = pathOf(name);
    // A missing or unreadable file gives nothing from readFile, which compares unequal to text, so
    // the file is written anew.
    if (auto st = entry(name); st && S_ISREG(st->st_mode) && st->st_uid == uid && st->st_gid == gid &&
                               (st->st_mode & 07777) == mode && readFile(name) == text)
        return;
    std::string fresh;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < kFreshNameTries; ++tries) {
        fresh = freshName(name);
        // O_EXCL fails on a name already there, a link included, and the loop then tries the next
        // number. Mode 0600 hides the text until the final owner and mode are set.
        fd = ::openat(fd_, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        fail("could not create a file beside " + path);
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    // Owner before mode, as a change of owner can clear the set-user and set-group bits.
    ok = ok && ::fchown(fd, uid, gid) == 0 && ::fchmod(fd, mode) == 0;
    // close stands first in the condition so that it runs even after a failure; its own error
    // counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::renameat(fd_, fresh.c_str(), fd_, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(fd_, fresh.c_str(), 0);
        errno = e;
        fail("could not put " + path + " in place");
    }
}

void Folder::moveHere(const Folder& source, const std::string& from, const std::string& name) const
{
    // A rename cannot cross file systems, so both folders must lie on the same one.
    if (::renameat(source.fd_, from.c_str(), fd_, name.c_str()) != 0)
        fail("could not move " + source.pathOf(from) + " to " + pathOf(name));
}

void Folder::putLink(const std::string& target, const std::string& name) const
{
    // The buffer is larger than the target: for 3 bytes it holds 5, so a longer link is cut to 5
    // and still compares unequal. On a name that is no link readlinkat fails, and the new link is
    // made.
    std::vector<char> buffer(target.size() + 2);
    const ssize_t n = ::readlinkat(fd_, name.c_str(), buffer.data(), buffer.size());
    if (n >= 0 && std::string(buffer.data(), static_cast<size_t>(n)) == target)
        return;
    std::string fresh;
    bool made = false;
    for (int tries = 0; !made && tries < kFreshNameTries; ++tries) {
        fresh = freshName(name);
        made = ::symlinkat(target.c_str(), fd_, fresh.c_str()) == 0;
        if (!made && errno != EEXIST)
            break;
    }
    if (!made)
        fail("could not make a link beside " + pathOf(name));
    if (::renameat(fd_, fresh.c_str(), fd_, name.c_str()) != 0) {
        const int e = errno;
        ::unlinkat(fd_, fresh.c_str(), 0);
        errno = e;
        fail("could not put the link " + pathOf(name) + " in place");
    }
}

void Folder::remove(const std::string& name) const
{
    // A name already gone counts as removed; a folder makes unlinkat fail with these flags.
    if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT)
        fail("could not remove " + pathOf(name));
}

} // namespace qv::sample
