#include "app/IniFile.h"

#include "db/Text.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace qv::app {

IniFile IniFile::load(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = db::trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            auto close = line.find(']');
            std::string name(db::trimmed(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            auto it = std::find_if(ini.sections_.begin(), ini.sections_.end(),
                                   [&](const Section& s) { return db::iequals(s.name, name); });
            if (it == ini.sections_.end()) {
                ini.sections_.push_back({name, {}});
                current = &ini.sections_.back();
            } else {
                current = &*it;
            }
            continue;
        }
        auto eq = line.find('=');
        if (!current || eq == std::string_view::npos)
            continue;
        std::string key(db::trimmed(line.substr(0, eq)));
        std::string value(db::trimmed(line.substr(eq + 1)));
        auto& entries = current->entries;
        // The first occurrence of a key wins, as the usual INI readers do.
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return db::iequals(e.first, key); }))
            entries.emplace_back(std::move(key), std::move(value));
    }
    return ini;
}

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
