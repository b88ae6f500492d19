/*
 * Keeps connection parameters in an ordered list searched from the front, and builds the lists
 * that connections are opened with. Changes go through set, which rewrites a known key in place
 * and erases it on an empty value, so a list can be filled in layers: frontParams starts from the
 * startup values, lays the profile over them and applies the login rules last.
 */
#include "db/Params.h"

#include "db/Text.h"

#include <algorithm>

namespace qv::db {

ParamList::ParamList(std::initializer_list<Entry> entries)
{
    // Going through set merges repeated keys: A=1 followed by a=2 leaves one entry, A with the
    // value 2.
    for (const auto& [k, v] : entries)
        set(k, v);
}

void ParamList::set(std::string_view key, std::string_view value)
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return iequals(e.first, key); });
    if (value.empty()) {
        if (it != entries_.end())
            entries_.erase(it);
        return;
    }
    if (it != entries_.end())
        it->second = value;
    else
        entries_.emplace_back(std::string(key), std::string(value));
}

std::optional<std::string> ParamList::get(std::string_view key) const
{
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return iequals(e.first, key); });
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

void fillProfile(ParamList& p, std::string_view database, std::string_view password)
{
    p.set("DriverName", "Interbase");
    p.set("Database", database);
    p.set("RoleName", "RoleName");
    p.set("User_Name", "SYSDBA");
    p.set("Password", password);
    p.set("ServerCharSet", "");
    p.set("SQLDialect", "3");
    p.set("BlobSize", "-1");
    p.set("CommitRetain", "False");
    p.set("WaitOnLocks", "True");
    p.set("ErrorResourceFile", "");
    p.set("LocaleCode", "0000");
    p.set("Interbase TransIsolation", "ReadCommited");
    p.set("Trim Char", "False");
}

void setLoginRules(ParamList& params, const LoginRules& rules)
{
    // An empty rule also erases a key that an earlier call left in the list.
    params.set("AuthClient", rules.authPlugins);
    params.set("WireCrypt", rules.wireCrypt);
}

ParamList frontParams(std::string_view host, const FrontProfile& profile)
{
    ParamList p = startupParams();
    // Host till1 and path /d/f.gdb give till1:/d/f.gdb. Keys from the startup list keep their
    // place, so SQLDialect turns from 1 to 3 where it stands, while DriverName is appended.
    fillProfile(p, std::string(host) + ":" + profile.path, profile.password);
    setLoginRules(p, profile.login);
    return p;
}

ParamList startupParams()
{
    return ParamList{{"Database", "database.gdb"},
                     {"RoleName", "RoleName"},
                     {"User_Name", "sysdba"},
                     {"SQLDialect", "1"},
                     {"BlobSize", "-1"},
                     {"CommitRetain", "False"},
                     {"WaitOnLocks", "True"},
                     {"LocaleCode", "0000"},
                     {"Interbase TransIsolation", "ReadCommited"},
                     {"Trim Char", "False"}};
}

} // namespace qv::db
