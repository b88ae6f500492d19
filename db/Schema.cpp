#include "db/Schema.h"

#include "db/Error.h"
#include "db/SqlText.h"
#include "db/Text.h"

#include <string>

namespace qv::db {

namespace {

void createCreditCard(Query& q)
{
    q.close();
    q.clear();
    for (const char* line : {" CREATE TABLE CREDIT_CARD ( ",
                             "   SAL_DATE VARCHAR(10) NOT NULL,",
                             "   SAL_NO VARCHAR(9) NOT NULL, ",
                             "  CARD_BANK VARCHAR(3), ",
                             "  MCH_NO VARCHAR(4),",
                             "  INV_NO VARCHAR(10),",
                             "  MAN_CODE VARCHAR(5),",
                             "  CLASS_NO VARCHAR(1),",
                             "  TRANS_TYPE VARCHAR(2),",
                             "  HOST_ID VARCHAR(2),",
                             "  RECEIPT_NO VARCHAR(6),",
                             "  CARD_NO VARCHAR(19),",
                             "  CARD_EXPIRE_DATE VARCHAR(4),",
                             "  TRANS_AMOUNT VARCHAR(12),",
                             "  TRANS_DATE VARCHAR(6),",
                             "  TRANS_TIME VARCHAR(6),",
                             "  APPROVAL_NO VARCHAR(9),",
                             "  REBATE_POINT VARCHAR(12),",
                             "  ECR_RESPONSE_CODE VARCHAR(4),",
                             "  ECR_TERMINAL_ID VARCHAR(8),",
                             "  REAL_AMOUNT VARCHAR(12),",
                             "  REBATE_AMOUNT VARCHAR(12),",
                             "  ORDER_NO VARCHAR(18),",
                             "  RESERVE1 VARCHAR(2),",
                             "  RESERVE2 VARCHAR(10),",
                             "  TRN_CODE VARCHAR(1)",
                             ")"})
        q.add(line);
    q.execute();
    q.close();
    q.clear();
    q.add("CREATE INDEX IDX_CREDIT_CARD ON CREDIT_CARD (SAL_DATE, SAL_NO)");
    q.execute();
}

// The lease table, in plain types every dialect knows (dialect 1 takes TIMESTAMP too):
// HOLDER is the holding process's own token, MACHINE its boot and process name space,
// STARTED and HEARTBEAT are the ERP server's time, LEASE_SECONDS the holder's stale limit.
// The row itself is written by whoever claims the lease first.
void createRunLease(Query& q)
{
    q.close();
    q.clear();
    q.add("CREATE TABLE " + std::string(kRunLeaseTable) + " (");
    for (const char* line : {"  LEASE_ID INTEGER NOT NULL PRIMARY KEY,", "  HOLDER VARCHAR(64),",
                             "  HOST_NAME VARCHAR(255),", "  PROCESS_ID INTEGER,", "  MACHINE VARCHAR(80),",
                             "  STARTED TIMESTAMP,", "  HEARTBEAT TIMESTAMP,", "  LEASE_SECONDS INTEGER)"})
        q.add(line);
    try {
        q.execute();
    } catch (const ConnectionLost&) {
        throw;
    } catch (const DbError&) {
        // Made meanwhile by another agent, or not ours to make: either way the open goes on,
        // and a lease that cannot be read fails the handshake that claims it.
    }
}

} // namespace

std::string runStateTableStatement() { return joinLines({kRunStateTable.begin(), kRunStateTable.end()}); }

bool TableMissing(Query& query, std::string_view table, std::string_view catalogueLine)
{
    query.close();
    query.clear();
    query.add(std::string(catalogueLine));
    // The name goes between quotes; a quote in it is doubled like any quoted value.
    query.add(" WHERE RDB$RELATION_NAME = '" + sqlQuote(upperAscii(table)) + "'");
    query.open();
    return query.field("RDB$RELATION_NAME").isNull();
}

void SQLConnection1AfterConnect(Query& SQL_Query)
{
    if (TableMissing(SQL_Query, "TRAN_STATE", "SELECT * FROM RDB$Relations ")) {
        SQL_Query.close();
        SQL_Query.clear();
        SQL_Query.add(runStateTableStatement());
        SQL_Query.execute();
    }
    if (TableMissing(SQL_Query, "CREDIT_CARD", "SELECT * FROM RDB$Relations "))
        createCreditCard(SQL_Query);
    if (TableMissing(SQL_Query, kRunLeaseTable, "SELECT * FROM RDB$Relations "))
        createRunLease(SQL_Query);
}

void SQLCon_POSAfterConnect(Query& Query1)
{
    if (TableMissing(Query1, "CREDIT_CARD"))
        createCreditCard(Query1);
}

} // namespace qv::db
