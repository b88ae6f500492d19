#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

// A read-only INI file with the usual semantics: section and key names match without
// regard to case, blanks around a value are dropped, a key present with an empty value
// is the empty text, and a missing file, section or key gives the default. Lines starting
// with ';' or '#' are comments. One pair of double quotes around a value is stripped. Bytes
// are kept as they are, except in a file that starts with a UTF-8 byte-order mark: it is
// read as UTF-8 and its values are converted to the stores' code page (Big5).
class IniFile {
public:
    // A missing or unreadable file reads as empty.
    static IniFile load(const std::filesystem::path& path);
    static IniFile parse(std::string_view text);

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
};

} // namespace qv::app
