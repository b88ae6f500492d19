/*
 * Gives the row set tests one scratch database for the whole suite and a new connection for each
 * test. Tables a test creates stay until the suite ends, so their names must differ between tests.
 * Tests also rely on KINDS holding exactly its two rows, one filled and one with nulls.
 */
#pragma once

#include "TestBed.h"

#include "db/Query.h"
#include "db/RowSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv::test {

// One database with a table of every column kind the stores use, shared by the row set
// tests; each test makes its own tables besides.
class RowSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = new ScratchDatabase(1, "rowset");
        scratch_->exec("CREATE TABLE KINDS (ID INTEGER, S SMALLINT, I INTEGER, B BIGINT, N2 NUMERIC(12,2), "
                       "N4 NUMERIC(18,4), D DOUBLE PRECISION, F FLOAT, V VARCHAR(20), C CHAR(10), DT DATE, "
                       "TS TIMESTAMP, BL BLOB SUB_TYPE TEXT)");
        scratch_->exec("INSERT INTO KINDS VALUES (1, -3, 2, 9000000000, 12.50, 0.2500, 12.5, 0.25, ' 12.5 ', 'A01', "
                       "'2008-02-06', '2008-02-06 09:30:15', 'long text')");
        // Columns left out are null, which makes ID 2 the row for null checks.
        scratch_->exec("INSERT INTO KINDS (ID) VALUES (2)");
    }
    static void TearDownTestSuite()
    {
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override { connection_ = std::make_unique<db::Connection>(scratch_->connect()); }

    db::Connection& c() { return *connection_; }
    // The returned set is open and stands on its first row, if there is one.
    db::RowSet rows(const std::string& sql)
    {
        db::RowSet r(c());
        r.setCommandText(sql);
        r.open();
        return r;
    }
    std::string list(const std::string& sql)
    {
        db::Query q(c());
        q.add(sql);
        q.open();
        // Only the first column of the first row is returned.
        return q.field(0).asText();
    }

    inline static ScratchDatabase* scratch_ = nullptr;
    std::unique_ptr<db::Connection> connection_;
};

} // namespace qv::test
