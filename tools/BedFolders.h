#pragma once

// The bed's folders as root reaches them: every folder is opened from / one name at a
// time, a link never followed, and checked through the descriptor that is then used for
// everything done inside it. So a folder swapped for a link or another folder after its
// check cannot redirect a write: the descriptor still names the folder that was checked.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace qv::sample {

// A refusal or a failure of the bed's tool; what() is the line it prints after "fbbed: ".
class BedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Who may own and change a folder. Nobody but the owner may write to it; a folder with an
// owning group may also be written by that group, and one with stickyOk may be writable by
// all when it has the sticky bit (as /tmp).
struct Trust {
    uid_t uid = 0;
    std::optional<gid_t> gid;
    bool stickyOk = false;
};

// An open folder: a descriptor (O_DIRECTORY|O_NOFOLLOW|O_CLOEXEC) and the path it was
// reached by, for messages. Move-only; the destructor closes it.
class Folder {
public:
    // The folder at absolute path, every folder on the way from / checked with way
    // (/ itself too). Missing folders on the way are made (mode 0755, root's) when create
    // is true; otherwise a missing one gives nothing. Throws BedError on a refusal.
    static std::optional<Folder> openWay(const std::string& path, const Trust& way, bool create);

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    int fd() const noexcept { return fd_; }
    const std::string& path() const noexcept { return path_; }
    // The path of name inside this folder.
    std::string pathOf(const std::string& name) const;

    // The entry name itself (a link not followed), or nothing when it is absent.
    std::optional<struct stat> entry(const std::string& name) const;
    // The folder name inside this one, checked with trust; nothing when it is absent.
    // Throws BedError "refusing PATH: REASON" when it is anything else.
    std::optional<Folder> openChild(const std::string& name, const Trust& trust) const;
    // The folder name, made when missing (with mode, then owned by trust's user and group)
    // and checked with trust. Throws BedError when it cannot be made or is refused.
    Folder makeChild(const std::string& name, mode_t mode, const Trust& trust) const;

    // The text of the regular file name, or nothing when it is absent or anything else.
    std::optional<std::string> readFile(const std::string& name) const;
    // Puts text into name with mode, owned by uid and gid: a new file under a name of its
    // own is renamed over name, so a link or file there is replaced, never written through.
    // A regular file with that owner and mode and exactly that text is left as it is.
    void putFile(const std::string& name, const std::string& text, mode_t mode, uid_t uid = 0, gid_t gid = 0) const;
    // Moves the file at from inside folder source over name in this folder.
    void moveHere(const Folder& source, const std::string& from, const std::string& name) const;
    // Makes name a symbolic link to target, a new link renamed over what is there.
    void putLink(const std::string& target, const std::string& name) const;
    // Removes the entry name (not a folder) when it is there.
    void remove(const std::string& name) const;

private:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // A name for a new file beside name that nothing holds yet.
    std::string freshName(const std::string& name) const;

    int fd_ = -1;
    std::string path_;
};

// Throws BedError "refusing path: reason".
[[noreturn]] void refuse(const std::string& path, const std::string& reason);
// What stat calls a file of type mode: "directory", "symbolic link", "regular file", ...
std::string typeName(const struct stat& st);
// Throws a refusal unless st, the status of the folder at path, is a folder trust allows.
void checkFolder(const std::string& path, const struct stat& st, const Trust& trust);

} // namespace qv::sample
