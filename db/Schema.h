#pragma once

#include "db/Query.h"

#include <array>
#include <string>
#include <string_view>

namespace qv::db {

// True when the database of the query's connection has no table of that name. The name
// is upper-cased (letters a to z) before the catalogue is asked. The cursor is left open;
// the next user of the query closes it first. catalogueLine is the first line of the
// probe as the caller spells it.
bool TableMissing(Query& query, std::string_view table,
                  std::string_view catalogueLine = "SELECT * FROM RDB$RELATIONS ");

// The run-state table of the ERP database as the agent creates it when missing: the lines of
// its statement. Whoever else creates the table (a site's script, the sample store, a test)
// creates this one.
inline constexpr std::array<std::string_view, 4> kRunStateTable = {
    "CREATE TABLE TRAN_STATE ( ", " STATE VARCHAR(1) not null, ", " REMARK VARCHAR(20),", " PRIMARY KEY(STATE)) "};

// The lines of kRunStateTable as one statement.
std::string runStateTableStatement();

// The agent's run lease in the ERP database: one row (LEASE_ID 1) naming the process that
// holds the run state and when it last said it was alive. The table is ours; its layout
// does not depend on the ERP's own types.
inline constexpr std::string_view kRunLeaseTable = "QUORVANE_LEASE";

// After-open hook of the ERP connection: creates TRAN_STATE and CREDIT_CARD (with its
// index) when missing, then the run lease table, through SQL_Query. A failure of the first
// two reaches the caller of the open. The lease table's creation fails the open only when the
// connection is lost: when another agent created it at the same moment it is there all the
// same, and when it cannot be created (a user without the right) it stays missing and
// claiming the lease fails.
void SQLConnection1AfterConnect(Query& SQL_Query);

// After-open hook of the back connection: creates CREDIT_CARD (with its index) when
// missing, through Query1.
void SQLCon_POSAfterConnect(Query& Query1);

} // namespace qv::db
