#include "ErpUser.h"

#include "db/Connection.h"
#include "db/Text.h"

#include <algorithm>

#include <unistd.h>

namespace qv::test {

ErpUser::ErpUser(const ScratchDatabase& database, const std::vector<std::string>& withheld)
    : database_(database), name_("QV_LIMITED_" + std::to_string(::getpid())), password_("limited")
{
    db::Connection c = database_.connect();
    c.execute("CREATE OR ALTER USER " + name_ + " PASSWORD '" + password_ + "' USING PLUGIN Srp");
    const db::ResultData tables =
        c.select("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0", {});
    for (const auto& row : tables.rows) {
        const std::string table = row.at(0).toText();
        if (std::find(withheld.begin(), withheld.end(), table) == withheld.end())
            c.execute("GRANT ALL ON " + table + " TO USER " + name_);
    }
    const db::ResultData sequences =
        c.select("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0", {});
    for (const auto& row : sequences.rows)
        c.execute("GRANT USAGE ON SEQUENCE " + row.at(0).toText() + " TO USER " + name_);
}

ErpUser::~ErpUser()
{
    try {
        db::Connection c = database_.connect();
        c.execute("DROP USER " + name_ + " USING PLUGIN Srp");
    } catch (...) {
        // The next test's CREATE OR ALTER takes it over.
    }
}

db::ParamList ErpUser::profile() const
{
    db::ParamList p = database_.profile();
    p.set("User_Name", name_);
    p.set("Password", password_);
    return p;
}

} // namespace qv::test
