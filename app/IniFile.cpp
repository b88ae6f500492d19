#include "app/IniFile.h"

#include "db/CodePage.h"
#include "db/Text.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// A value as the INI readers of the stores' PCs give it: one pair of surrounding double
// quotes stripped (password="abc" means abc); from a UTF-8 file, in the stores' code page.
std::string valueOf(std::string_view raw, bool utf8)
{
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
        std::string value = valueOf(db::trimmed(line.substr(eq + 1)), utf8);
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
