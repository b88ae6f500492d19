#pragma once

#include "db/Query.h"

#include <string_view>

namespace qv::db {

// True when the database of the query's connection has no table of that name. The name
// is upper-cased (letters a to z) before the catalogue is asked. The cursor is left open;
// the next user of the query closes it first. catalogueLine is the first line of the
// probe as the caller spells it.
bool TableMissing(Query& query, std::string_view table,
                  std::string_view catalogueLine = "SELECT * FROM RDB$RELATIONS ");

// After-open hook of the ERP connection: creates TRAN_STATE and CREDIT_CARD (with its
// index) when missing, through SQL_Query.
void SQLConnection1AfterConnect(Query& SQL_Query);

// After-open hook of the back connection: creates CREDIT_CARD (with its index) when
// missing, through Query1.
void SQLCon_POSAfterConnect(Query& Query1);

} // namespace qv::db
