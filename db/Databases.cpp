/*
 * Wires the three connections at construction, giving two of them startup parameters that the fill
 * methods later change.
 */
#include "db/Databases.h"

#include "db/Schema.h"

#include <string>

namespace qv::db {

Databases::Databases(std::function<ParamList()> erpSource)
{
    SQLConnection1.setParamSource(std::move(erpSource));
    SQLConnection1.setAfterOpen([this](Connection&) { SQLConnection1AfterConnect(SQL_Query); });
    SQLCon_POS.params() = startupParams();
    SQLCon_POS.setAfterOpen([this](Connection&) { SQLCon_POSAfterConnect(Query1); });
    SQLCon_Loc.params() = startupParams();
    SQLCon_Loc.setCloseWhenIdle(true);
}

void Databases::fillBack(std::string_view database, std::string_view password)
{
    // Parameters take effect only at an open, so an attachment left open would stay on the
    // previous database.
    SQLCon_POS.close();
    fillProfile(SQLCon_POS.params(), database, password);
}

void Databases::fillFront(std::string_view host, const FrontProfile& profile)
{
    SQLCon_Loc.close();
    SQLCon_Loc.params() = frontParams(host, profile);
}

} // namespace qv::db
