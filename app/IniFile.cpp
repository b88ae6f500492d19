/*
 * Reads a configuration file into memory and answers lookups by section and key. load gets the
 * text through readConfigText, which tells a missing file (nullopt, read as an empty IniFile) from
 * one that cannot be read (an exception), and hands it to parse. parse fills two lists in one
 * pass: sections_, merged and without repeated keys, which the lookups search, and lines_, which
 * keeps each header, key and stray line with its number. The lookups change nothing and return
 * copies.
 */
#include "app/IniFile.h"

#include "db/CodePage.h"
#include "db/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::app {

namespace {

[[noreturn]] void unreadable(const std::filesystem::path& path, const std::string& why)
{
    throw UnreadableFile(path.string() + " cannot be read: " + why);
}

// Closes a descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::optional<std::string> readConfigText(const std::filesystem::path& path)
{
    // O_NONBLOCK: a pipe at the name must not hold the start-up until someone writes to it.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        unreadable(path, errno == EACCES ? std::string("permission denied (the agent's user may not read it)")
                                         : std::strerror(errno));
    }
    struct stat status {};
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read even if the name is replaced meanwhile.
    if (::fstat(file.fd, &status) != 0)
        unreadable(path, std::strerror(errno));
    // Opening a folder read-only succeeds, so it has to be told apart here.
    if (S_ISDIR(status.st_mode))
        unreadable(path, "a folder stands at its name");
    if (!S_ISREG(status.st_mode))
        unreadable(path, "it is not a regular file (a pipe, a socket or a device stands at its name)");
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the read before any byte came; nothing is lost by reading
            // again.
            if (errno == EINTR)
                continue;
            unreadable(path, errno == EIO ? std::string("an I/O error (") + std::strerror(errno) + ")"
                                          : std::strerror(errno));
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

IniFile IniFile::load(const std::filesystem::path& path)
{
    const std::optional<std::string> text = readConfigText(path);
    return text ? parse(*text) : IniFile{};
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A value as the INI readers of the stores' PCs give it: one pair of surrounding double
// quotes stripped (password="abc" means abc); from a UTF-8 file, in the stores' code page.
std::string valueOf(std::string_view raw, bool utf8)
{
    // The size check keeps a lone quote as it is; "" becomes empty, and ""x"" loses only its outer
    // pair.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"')
        raw = raw.substr(1, raw.size() - 2);
    if (utf8) {
        try {
            return db::toDatabaseText(raw);
        } catch (const std::invalid_argument&) {
            // A character the code page lacks: the bytes stay as written rather than be lost.
        }
    }
    return std::string(raw);
}

} // namespace

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    // Editors that save UTF-8 put a byte-order mark before the first section.
    const bool utf8 = text.substr(0, kUtf8Mark.size()) == kUtf8Mark;
    if (utf8)
        text.remove_prefix(kUtf8Mark.size());
    // Points into sections_, which may move its elements when it grows; it stays valid because
    // each push_back there is followed by setting it anew.
    Section* current = nullptr;
    std::size_t pos = 0;
    int number = 0;
    // The <= lets the text after the last line break count as a line, empty or not. For a=1, a
    // line feed and b=2 (7 bytes), pos goes 0, 4, 8 and the loop ends.
    while (pos <= text.size()) {
        ++number;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = db::trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Without a closing bracket the rest of the line is the name; text after the bracket
            // is dropped.
            auto close = line.find(']');
            std::string name(db::trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            // A header seen again, in any case, reopens the first section of that name, so its new
            // keys join the old ones.
            auto it = std::find_if(ini.sections_.begin(), ini.sections_.end(),
                                   [&](const Section& s) { return db::iequals(s.name, name); });
            ini.lines_.push_back({Line::Kind::Section, number, name, {}, {}});
            if (it == ini.sections_.end()) {
                ini.sections_.push_back({name, {}});
                current = &ini.sections_.back();
            } else {
                current = &*it;
            }
            continue;
        }
        // Only the first = divides the line: a=b=c gives key a and value b=c.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            ini.lines_.push_back({Line::Kind::Other, number, current ? current->name : "", {}, std::string(line)});
            continue;
        }
        std::string key(db::trimmed(line.substr(0, eq)));
        std::string value = valueOf(db::trimmed(line.substr(eq + 1)), utf8);
        // Recorded before the checks below, so lines() also shows repeated keys and keys that
        // stand before the first header, which no lookup finds.
        ini.lines_.push_back({Line::Kind::Key, number, current ? current->name : "", key, value});
        if (!current)
            continue;
        auto& entries = current->entries;
        // The first occurrence of a key wins, as the usual INI readers do.
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return db::iequals(e.first, key); }))
            entries.emplace_back(std::move(key), std::move(value));
    }
    return ini;
}

// Returns a pointer into this object, or nullptr when the section is absent; find and section copy
// out of it, so what they return does not depend on the IniFile's life.
const IniFile::Section* IniFile::findSection(std::string_view name) const
{
    auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return db::iequals(s.name, name); });
    return it == sections_.end() ? nullptr : &*it;
}

std::optional<std::string> IniFile::find(std::string_view section, std::string_view key) const
{
    const Section* s = findSection(section);
    if (!s)
        return std::nullopt;
    for (const auto& [k, v] : s->entries)
        if (db::iequals(k, key))
            return v;
    return std::nullopt;
}

std::string IniFile::read(std::string_view section, std::string_view key, std::string_view fallback) const
{
    auto v = find(section, key);
    return v ? *v : std::string(fallback);
}

std::vector<std::pair<std::string, std::string>> IniFile::section(std::string_view name) const
{
    const Section* s = findSection(name);
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

} // namespace qv::app
