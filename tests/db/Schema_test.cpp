#include "TestBed.h"

#include "db/Databases.h"
#include "db/Error.h"
#include "db/Schema.h"

#include <gtest/gtest.h>

using namespace qv::db;
using qv::test::ScratchDatabase;

namespace {

std::string scalar(Connection& c, const std::string& sql)
{
    Query q(c);
    q.add(sql);
    q.open();
    return q.field(0).asText();
}

int controlTables(Connection& c)
{
    return std::stoi(scalar(c, "select count(*) from RDB$RELATIONS where RDB$RELATION_NAME in ('TRAN_STATE', "
                               "'CREDIT_CARD')"));
}

std::string cardIndex(Connection& c)
{
    return scalar(c, "select list(trim(s.RDB$FIELD_NAME)) from RDB$INDEX_SEGMENTS s join RDB$INDICES i on "
                     "i.RDB$INDEX_NAME = s.RDB$INDEX_NAME where i.RDB$INDEX_NAME = 'IDX_CREDIT_CARD' and "
                     "i.RDB$RELATION_NAME = 'CREDIT_CARD' and coalesce(i.RDB$UNIQUE_FLAG, 0) = 0");
}

} // namespace

TEST(Schema, TableMissingAsksTheCatalogueUpperCased)
{
    ScratchDatabase scratch;
    scratch.exec("CREATE TABLE POS_MAIN (A INTEGER)");
    Connection c = scratch.connect();
    Query q(c);
    EXPECT_FALSE(TableMissing(q, "POS_MAIN"));
    EXPECT_FALSE(TableMissing(q, "pos_main"));
    EXPECT_TRUE(TableMissing(q, "POS_MAID"));
    EXPECT_TRUE(TableMissing(q, "x' OR '1'='1")); // a quote cannot change the probe
    EXPECT_EQ(q.text(), "SELECT * FROM RDB$RELATIONS \r\n WHERE RDB$RELATION_NAME = 'X'' OR ''1''=''1'");
}

TEST(Schema, FreshErpDatabaseGetsBothControlTablesOnceOnEveryOpen)
{
    ScratchDatabase erp(1, "erp");
    ScratchDatabase back(1, "back");
    Databases dbs([&] { return erp.profile(); });
    dbs.SQLConnection1.open();
    Connection probe = erp.connect();
    EXPECT_EQ(controlTables(probe), 2);
    EXPECT_EQ(cardIndex(probe), "SAL_DATE,SAL_NO");
    EXPECT_EQ(scalar(probe, "select count(*) from TRAN_STATE"), "0"); // created empty
    // Opening again finds both and changes nothing.
    dbs.SQLConnection1.close();
    dbs.SQLConnection1.open();
    EXPECT_EQ(controlTables(probe), 2);

    dbs.fillBack(back.database(), qv::test::Bed::password());
    dbs.SQLCon_POS.open();
    Connection backProbe = back.connect();
    EXPECT_EQ(controlTables(backProbe), 1); // CREDIT_CARD only, never TRAN_STATE
    EXPECT_EQ(cardIndex(backProbe), "SAL_DATE,SAL_NO");
    dbs.SQLCon_POS.close();
    dbs.SQLCon_POS.open();
    EXPECT_EQ(controlTables(backProbe), 1);
}

TEST(Schema, ExistingCardTableGetsNoIndex)
{
    ScratchDatabase back(1, "back");
    back.exec("CREATE TABLE CREDIT_CARD (SAL_DATE VARCHAR(10), SAL_NO VARCHAR(9), TRN_CODE VARCHAR(1))");
    Databases dbs([] { return ParamList{}; });
    dbs.fillBack(back.database(), qv::test::Bed::password());
    dbs.SQLCon_POS.open();
    Connection probe = back.connect();
    EXPECT_EQ(cardIndex(probe), "");
}

TEST(Schema, FailingCreationFailsTheOpenButLeavesItOpen)
{
    ScratchDatabase back(1, "back");
    // A view of that name blocks the table: the probe finds it in the catalogue, so
    // nothing is created; a table name taken by a procedure instead fails the creation.
    back.exec("CREATE PROCEDURE CREDIT_CARD AS BEGIN END");
    Databases dbs([] { return ParamList{}; });
    dbs.fillBack(back.database(), qv::test::Bed::password());
    EXPECT_THROW(dbs.SQLCon_POS.open(), DbError);
    EXPECT_TRUE(dbs.SQLCon_POS.isOpen());
}

// The run lease table is the agent's own: made on the ERP open when missing, and its creation
// never fails the open (the handshake that claims the lease fails instead when it is missing).
TEST(Schema, TheRunLeaseTableIsMadeWhenMissingWithoutFailingTheOpen)
{
    struct Case {
        const char* what;
        const char* before;  // run on the database first, or nullptr
        bool madeMeanwhile;  // another agent makes the table just before this one does
        const char* columns; // the table's columns after the open, "" when it is missing
    };
    const char* const kColumns = "LEASE_ID,HOLDER,HOST_NAME,PROCESS_ID,MACHINE,STARTED,HEARTBEAT,LEASE_SECONDS";
    const Case cases[] = {
        {"missing: made, without a row", nullptr, false, kColumns},
        {"made by another agent at the same moment", nullptr, true, "LEASE_ID"},
        {"not ours to make: a procedure has the name", "CREATE PROCEDURE QUORVANE_LEASE AS BEGIN END", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDatabase erp(1, "erp");
        if (c.before)
            erp.exec(c.before);
        Databases dbs([&] { return erp.profile(); });
        bool made = false;
        if (c.madeMeanwhile)
            dbs.SQLConnection1.setStatementObserver([&](const std::string& sql) {
                if (!made && sql.rfind("CREATE TABLE QUORVANE_LEASE", 0) == 0) {
                    made = true;
                    erp.exec("CREATE TABLE QUORVANE_LEASE (LEASE_ID INTEGER NOT NULL PRIMARY KEY)");
                }
            });
        EXPECT_NO_THROW(dbs.SQLConnection1.open());
        EXPECT_EQ(made, c.madeMeanwhile);
        Connection probe = erp.connect();
        const auto columns = [&] {
            return scalar(probe, "select list(trim(RDB$FIELD_NAME)) from (select RDB$FIELD_NAME from "
                                 "RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'QUORVANE_LEASE' order by "
                                 "RDB$FIELD_POSITION)");
        };
        EXPECT_EQ(columns(), c.columns);
        EXPECT_EQ(controlTables(probe), 2);
        if (*c.columns) {
            EXPECT_EQ(scalar(probe, "select count(*) from QUORVANE_LEASE"), "0");
        }
        // Opening again changes nothing.
        dbs.SQLConnection1.close();
        EXPECT_NO_THROW(dbs.SQLConnection1.open());
        EXPECT_EQ(columns(), c.columns);
    }
}
