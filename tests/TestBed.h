#pragma once

// Access to the private Firebird servers that scripts/fbbed runs for the tests, and
// throwaway databases on them.

#include "db/Connection.h"
#include "db/Params.h"

#include <string>

namespace qv::test {

struct Bed {
    // Root folder of the instances (QUORVANE_BED, default /tmp/quorvane-bed).
    static std::string root();
    static std::string password();
    // Loopback address of instance i: 127.0.0.i.
    static std::string host(int instance);
    // Data folder of instance i, where its server may create files.
    static std::string dataFolder(int instance);
    // Runs scripts/fbbed with the arguments; returns its exit status.
    static int run(const std::string& args);
};

// A database created through the server of one instance for one test, dropped at the end.
class ScratchDatabase {
public:
    explicit ScratchDatabase(int instance = 1, const std::string& tag = "t");
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    // "127.0.0.i:/path/to/file.fdb"
    const std::string& database() const { return database_; }
    const std::string& path() const { return path_; }
    int instance() const { return instance_; }
    // The back profile for this database, as Timer1 fills it.
    db::ParamList profile() const;
    // Runs each statement on its own connection-level transaction.
    void exec(const std::string& sql);
    // A connection with the profile, not yet open.
    db::Connection connect() const;

private:
    int instance_;
    std::string path_;
    std::string database_;
};

} // namespace qv::test
