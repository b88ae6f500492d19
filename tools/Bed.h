#pragma once

// The private Firebird servers that scripts/fbbed runs for tests, benchmarks and the
// sample tools: instance i listens on 127.0.0.i and keeps its files below
// <root>/inst<i>, and SYSDBA has one password on every instance. Read from the
// environment as scripts/fbbed reads it. The instances listen on a port of their own,
// which "127.0.0.i:path" strings reach through the client library's configuration: the
// process needs the FIREBIRD that `scripts/fbbed env` exports.

#include "db/Connection.h"

#include <optional>
#include <string>

namespace qv::sample {

struct Bed {
    // Root folder of the instances: QUORVANE_BED, default /tmp/quorvane-bed, as
    // rootOf makes it.
    static std::string root();
    // A folder made absolute and lexically normal (links kept, as scripts/fbbed refuses
    // them), without a trailing separator: what scripts/fbbed makes of QUORVANE_BED.
    static std::string rootOf(const std::string& folder);
    // SYSDBA's password: QUORVANE_BED_PASSWORD, default masterkey.
    static std::string password();
    // Loopback address of instance i: 127.0.0.i.
    static std::string host(int instance);
    // Folder of instance i (its server's FIREBIRD root): <root>/inst<i>.
    static std::string folder(int instance, const std::string& bedRoot = root());
    // The instance whose folder is folder (<root>/inst<i>, i written plainly), or nothing.
    static std::optional<int> instanceOf(const std::string& folder, const std::string& bedRoot = root());
    // Data folder of instance i, where its server may create files: <root>/inst<i>/data.
    static std::string dataFolder(int instance, const std::string& bedRoot = root());
    // The client folder, whose firebird.conf names the instances' port: <root>/client.
    static std::string clientFolder(const std::string& bedRoot = root());
    // A connection to a database string as SYSDBA with the password, not yet open.
    static db::Connection connect(const std::string& database, const std::string& name);
};

// A database created through the server of one instance, dropped by the destructor. A
// database that cannot be dropped then (its server stopped, an attachment kept) stays
// behind in the instance's data folder, which goes with the bed.
class BedDatabase {
public:
    // A file of our own in the instance's data folder: <tag>-<pid>-<n>.fdb. Both
    // constructors throw std::runtime_error when the server refuses.
    explicit BedDatabase(int instance, const std::string& tag, bool forcedWrites = false);
    // The file at path, replaced when it exists; connectString() goes through alias
    // when one is given.
    BedDatabase(int instance, const std::string& path, const std::string& alias, bool forcedWrites = false);
    ~BedDatabase();
    BedDatabase(const BedDatabase&) = delete;
    BedDatabase& operator=(const BedDatabase&) = delete;

    int instance() const noexcept { return instance_; }
    const std::string& path() const noexcept { return path_; }
    // "127.0.0.i:/path/to/file.fdb", as created.
    const std::string& database() const noexcept { return database_; }
    // What clients connect to: "127.0.0.i:alias" where an alias was given, else database().
    const std::string& connectString() const noexcept { return connectString_; }
    // A connection to connectString(), not yet open.
    db::Connection connect(const std::string& name) const { return Bed::connect(connectString_, name); }

private:
    int instance_;
    std::string path_;
    std::string database_;
    std::string connectString_;
};

} // namespace qv::sample
