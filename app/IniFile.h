#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

// A configuration file that exists and cannot be read: a file the agent's user may not read,
// a folder or a device at its name, an I/O error. It is never taken for a missing file, whose
// defaults may be laxer than what the file says. The text names the file and why.
class UnreadableFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text of a configuration file, or nullopt when there is no file at its name.
// Throws UnreadableFile when one is there that cannot be read. Never waits on a pipe at the
// name, and follows a link as reading it would.
std::optional<std::string> readConfigText(const std::filesystem::path& path);

// A read-only INI file with the usual semantics: section and key names match without
// regard to case, blanks around a value are dropped, a key present with an empty value
// is the empty text, and a missing file, section or key gives the default. Lines starting
// with ';' or '#' are comments. One pair of double quotes around a value is stripped. Bytes
// are kept as they are, except in a file that starts with a UTF-8 byte-order mark: it is
// read as UTF-8 and its values are converted to the stores' code page (Big5).
class IniFile {
public:
    // A missing file reads as empty; one that cannot be read throws UnreadableFile.
    static IniFile load(const std::filesystem::path& path);
    static IniFile parse(std::string_view text);

    // Every line that is not blank or a comment, as written, for a check of the file: a
    // section's header, a key (with the section it stands in, empty before the first) or a
    // line that is neither. Repeated keys are there too; the reads take the first.
    struct Line {
        enum class Kind { Section, Key, Other } kind;
        int number;          // from 1
        std::string section; // the section's name, or the section a key stands in
        std::string key;
        std::string value; // as the reads give it
    };
    const std::vector<Line>& lines() const noexcept { return lines_; }

    std::string read(std::string_view section, std::string_view key, std::string_view fallback) const;
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    // The keys and values of one section, in file order (empty when it is absent).
    std::vector<std::pair<std::string, std::string>> section(std::string_view section) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const Section* findSection(std::string_view name) const;
    std::vector<Section> sections_;
    std::vector<Line> lines_;
};

} // namespace qv::app
