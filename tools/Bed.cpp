/*
 * Turns an instance number into the address, folders and connection settings of a private Firebird
 * server, and ties a database on such a server to the life of a C++ object. The bed's root and
 * password are read from the environment at each call. BedDatabase builds its strings from these
 * helpers, has the server create the file and asks for it to be dropped on destruction.
 */
#include "tools/Bed.h"

#include "db/Admin.h"
#include "db/Params.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qv::sample {

namespace {

std::string env(const char* name, const char* fallback)
{
    // A variable that is set but empty counts as unset.
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// A file name in the instance's data folder that no other database of this process or
// any other takes.
std::string ownFile(int instance, const std::string& tag)
{
    static std::atomic<int> counter{0};
    return Bed::dataFolder(instance) + "/" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
           ".fdb";
}

} // namespace

std::string Bed::root()
{
    return rootOf(env("QUORVANE_BED", "/tmp/quorvane-bed"));
}

std::string Bed::rootOf(const std::string& folder)
{
    std::filesystem::path p = std::filesystem::absolute(folder).lexically_normal();
    // A trailing separator survives normalising as an empty file name: /tmp/bed/ becomes /tmp/bed,
    // and / stays /.
    if (!p.has_filename() && p.has_parent_path())
        p = p.parent_path();
    return p.string();
}

std::string Bed::password()
{
    return env("QUORVANE_BED_PASSWORD", "masterkey");
}

std::string Bed::host(int instance)
{
    return "127.0.0." + std::to_string(instance);
}

std::string Bed::folder(int instance, const std::string& bedRoot)
{
    return bedRoot + "/inst" + std::to_string(instance);
}

std::optional<int> Bed::instanceOf(const std::string& folder, const std::string& bedRoot)
{
    const std::string prefix = bedRoot + "/inst";
    // Accepts just what folder() builds for a positive number: inst12 gives 12, while inst012,
    // inst0 and inst12/data give nothing. Nine digits at most keep stoi within int.
    if (folder.size() <= prefix.size() || folder.size() > prefix.size() + 9 || !folder.starts_with(prefix) ||
        folder[prefix.size()] == '0' ||
        !std::all_of(folder.begin() + static_cast<long>(prefix.size()), folder.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(folder.substr(prefix.size()));
}

std::string Bed::dataFolder(int instance, const std::string& bedRoot)
{
    return folder(instance, bedRoot) + "/data";
}

std::string Bed::clientFolder(const std::string& bedRoot)
{
    return bedRoot + "/client";
}

db::Connection Bed::connect(const std::string& database, const std::string& name)
{
    db::Connection c(name);
    db::fillProfile(c.params(), database, password());
    return c;
}

BedDatabase::BedDatabase(int instance, const std::string& tag, bool forcedWrites)
    : BedDatabase(instance, ownFile(instance, tag), "", forcedWrites)
{
}

BedDatabase::BedDatabase(int instance, const std::string& path, const std::string& alias, bool forcedWrites)
    : instance_(instance), path_(path), database_(Bed::host(instance) + ":" + path),
      connectString_(alias.empty() ? database_ : Bed::host(instance) + ":" + alias)
{
    try {
        // An existing file is dropped through the server, not unlinked here, so path must mean the
        // same file to this process and to the server.
        if (std::filesystem::exists(path))
            db::dropDatabase(database_, "SYSDBA", Bed::password());
        db::createDatabase(database_, "SYSDBA", Bed::password(), 8192, forcedWrites);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + "\n(are the bed's servers running? scripts/fbbed start N)");
    }
}

BedDatabase::~BedDatabase()
{
    // An exception leaving a destructor would end the program, so a refused drop is swallowed.
    try {
        db::dropDatabase(database_, "SYSDBA", Bed::password());
    } catch (...) {
        // left behind with the bed's data folder
    }
}

} // namespace qv::sample
