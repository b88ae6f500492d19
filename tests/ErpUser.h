#pragma once

#include "TestBed.h"

#include "db/Params.h"

#include <string>
#include <vector>

namespace qv::test {

// A login of the test bed's server that may use every table of a database but the ones
// withheld: what the ERP login of a second machine may look like when its administrator
// left a table out. The user goes with the object.
class ErpUser {
public:
    // Creates the user on database's server and grants it every right on each table of the
    // database as it stands now, but the withheld ones. Throws db::DbError.
    ErpUser(const ScratchDatabase& database, const std::vector<std::string>& withheld);
    ~ErpUser();
    ErpUser(const ErpUser&) = delete;
    ErpUser& operator=(const ErpUser&) = delete;

    // The database's profile with this user's name and password.
    db::ParamList profile() const;
    const std::string& name() const noexcept { return name_; }
    const std::string& password() const noexcept { return password_; }

private:
    const ScratchDatabase& database_;
    std::string name_;
    std::string password_;
};

} // namespace qv::test
