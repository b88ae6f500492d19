/*
 * Gives a test its own Firebird login with rights on the user tables except the withheld ones.
 * Rights are granted once, in the constructor, so the tables must exist by then. The name depends
 * on the process id alone, so one process can keep only one such user on a server at a time.
 */
#include "ErpUser.h"

#include "tools/AgentConfig.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qv::test {

ErpUser::ErpUser(ScratchDatabase& database, const std::set<std::string>& withheld)
    : database_(database), name_("QV_USER_" + std::to_string(::getpid()))
{
    try {
        // Normally there is no such user and the DROP fails, which is ignored.
        database_.exec("DROP USER " + name_ + " USING PLUGIN Srp"); // left by a test that was killed
    } catch (const std::exception&) {
    }
    database_.exec("CREATE USER " + name_ + " PASSWORD '" + password_ + "' USING PLUGIN Srp");
    db::Connection c = database_.connect();
    // Views and system tables are left out. TRIM matters because the catalogue pads names with
    // blanks, which would never match withheld.
    const db::ResultData tables = c.select("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                           "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL");
    c.close();
    for (const auto& row : tables.rows) {
        const std::string table = row.at(0).toText();
        // Names compare exactly, so withheld must spell them as the catalogue does: upper case for
        // tables created without quotes.
        if (!withheld.count(table))
            database_.exec("GRANT ALL ON " + table + " TO USER " + name_);
    }
}

ErpUser::~ErpUser()
{
    try {
        database_.exec("DROP USER " + name_ + " USING PLUGIN Srp");
    } catch (const std::exception&) {
        // the server went meanwhile: nothing left to drop it with
    }
}

db::ParamList ErpUser::profile() const
{
    db::ParamList p = database_.profile();
    p.set("User_Name", name_);
    p.set("Password", password_);
    return p;
}

void ErpUser::writeConnections(AgentStore& store, const std::string& role) const
{
    // The usual file with this user's login in place of SYSDBA's.
    sample::AgentConfig config{store.erp.database(), "", Bed::password()};
    // Written to a side folder first, so that only connections.ini is replaced and the store's
    // other files keep their content.
    const auto folder = store.folder() / "erp-user";
    std::filesystem::create_directories(folder);
    sample::writeAgentConfig(folder, config);
    std::ifstream in(folder / "connections.ini", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(folder);
    const auto replace = [&text](const std::string& from, const std::string& to) {
        // Replaces the first occurrence only. If the text is not there, find gives npos and
        // replace throws out_of_range, so a changed sample file stops the test instead of leaving
        // the SYSDBA login in place.
        text.replace(text.find(from), from.size(), to);
    };
    replace("User_Name=SYSDBA", "User_Name=" + name_);
    replace("Password=" + Bed::password(), "Password=" + password_);
    replace("RoleName=RoleName", "RoleName=" + role);
    store.write("connections.ini", text);
}

} // namespace qv::test
