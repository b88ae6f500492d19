#include "db/Admin.h"

#include "db/ClientStatus.h"
#include "db/Session.h"
#include "db/SqlText.h"

namespace qv::db {

namespace {
AttachOptions ownerOptions(const std::string& database, const std::string& user, const std::string& password)
{
    AttachOptions o;
    o.database = database;
    o.user = user;
    o.password = password;
    return o;
}
} // namespace

void createDatabase(const std::string& database, const std::string& user, const std::string& password,
                    int pageSize, bool forcedWrites)
{
    keepConnectionsOnSignals();
    const std::string named = "CREATE DATABASE '" + sqlQuote(database) + "'";
    const std::string sql = named + " USER '" + sqlQuote(user) + "' PASSWORD '" + sqlQuote(password) +
                            "' PAGE_SIZE " + std::to_string(pageSize) + " DEFAULT CHARACTER SET NONE";
    ISC_STATUS_ARRAY st{};
    Attachment db;
    Transaction tr;
    if (isc_dsql_execute_immediate(st, &db.get(), &tr.get(), 0, sql.c_str(), 3, nullptr))
        raise(st, database, named); // the password stays out of the message
    db.reset();
    if (forcedWrites)
        return;
    // Throwaway databases skip the wait for the disk at every commit: an attach with the
    // option sets it, and the attachment ends at once.
    AttachOptions o = ownerOptions(database, user, password);
    o.forcedWrites = false;
    attachDatabase(o);
}

void dropDatabase(const std::string& database, const std::string& user, const std::string& password)
{
    Attachment db = attachDatabase(ownerOptions(database, user, password));
    ISC_STATUS_ARRAY st{};
    if (isc_drop_database(st, &db.get()))
        raise(st, database, "");
}

} // namespace qv::db
