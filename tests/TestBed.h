#pragma once

// Access to the private Firebird servers that scripts/fbbed runs for the tests, and
// throwaway databases on them.

#include "db/Connection.h"
#include "db/Params.h"
#include "tools/Bed.h"

#include <string>

namespace qv::test {

// The servers' addresses, folders and password (sample::Bed), and their script.
struct Bed : sample::Bed {
    // Runs scripts/fbbed with the arguments and this build's bed tool; returns its exit
    // status.
    static int run(const std::string& args);
};

// A database created through the server of one instance for one test, dropped at the end.
class ScratchDatabase : public sample::BedDatabase {
public:
    explicit ScratchDatabase(int instance = 1, const std::string& tag = "t") : BedDatabase(instance, tag) {}

    // The back profile for this database, as Timer1 fills it.
    db::ParamList profile() const;
    // Runs each statement on its own connection-level transaction.
    void exec(const std::string& sql);
    // Sets the database's mode (read_only, read_write) with gfix, SYSDBA's password in the
    // environment; returns gfix's exit status. A read-only database takes no write at all.
    int setMode(const std::string& mode) const;
    // A connection with the profile, not yet open.
    db::Connection connect() const { return BedDatabase::connect("test"); }
};

} // namespace qv::test
