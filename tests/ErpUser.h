#pragma once

// A second Firebird user on a server of the test bed, for tests that need a login other than
// SYSDBA's: made through SQL (CREATE USER ... USING PLUGIN Srp) on the server of a database,
// granted every right on each of that database's tables but those withheld, and dropped again
// when it goes. Its name carries the process id, so tests of several processes never share one.

#include "AgentFixture.h"
#include "TestBed.h"

#include <set>
#include <string>

namespace qv::test {

class ErpUser {
public:
    // withheld: tables (upper case) it gets no right on. Throws when the server refuses.
    explicit ErpUser(ScratchDatabase& database, const std::set<std::string>& withheld = {});
    ~ErpUser();
    ErpUser(const ErpUser&) = delete;
    ErpUser& operator=(const ErpUser&) = delete;

    const std::string& name() const noexcept { return name_; }
    const std::string& password() const noexcept { return password_; }
    // The database's profile with this user's login.
    db::ParamList profile() const;
    // Writes the store's connections.ini for its ERP database with this user's login and the
    // role it names (RoleName).
    void writeConnections(AgentStore& store, const std::string& role = "RoleName") const;

private:
    ScratchDatabase& database_;
    std::string name_;
    std::string password_{"qvUser1"};
};

} // namespace qv::test
