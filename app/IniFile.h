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
// with ';' or '#' are comments. Bytes are kept as they are (no re-encoding).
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
