// What fails a terminal as a whole, and what it leaves for the next run: a table that
// another program holds locked, a done marking that the front refuses.

#include "TerminalStore.h"

#include "FaultInjectors.h"
#include "db/WaitLimits.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;
using qv::test::contains;
using qv::test::count;
using qv::test::joined;
using qv::test::scalar;
using qv::test::TerminalStore;

namespace {

const char* const kFrontTables[] = {"LOC_MAIN", "LOC_MAST", "LOC_MAID", "LOC_MASD", "CREDIT_CARD"};

// Each front table's marks, as "LOC_MAIN:Y LOC_MAST:* ...": the one mark all its rows carry,
// or "mixed".
std::string tableMarks(db::Connection& front)
{
    std::string out;
    for (const char* table : kFrontTables) {
        const std::string marks =
            scalar(front, std::string("SELECT LIST(DISTINCT COALESCE(TRN_CODE, '-')) FROM ") + table);
        out += (out.empty() ? "" : " ") + std::string(table) + ":" + (contains(marks, ",") ? "mixed" : marks);
    }
    return out;
}

// Sets the wait limits for the life of the object, and puts the earlier ones back.
class ShortLockWait {
public:
    explicit ShortLockWait(int seconds) : before_(db::waitLimits()) { db::setWaitLimits({seconds, 300}); }
    ~ShortLockWait() { db::setWaitLimits(before_); }

private:
    db::WaitLimits before_;
};

} // namespace

// A back table that another program holds locked (its rows changed, or the whole table
// reserved), with many rows to copy into it: the first row that meets the lock ends its stage
// after one wait and fails the terminal, whose other stages wait for the next run as well;
// nothing is marked done. Once the lock is gone the next run copies everything.
TEST(TerminalFailure, ALockedBackTableEndsTheTerminalAfterOneWait)
{
    for (const char* lock :
         {"UPDATE POS_MAIN SET TRAN_CODE = TRAN_CODE", "SET TRANSACTION WAIT RESERVING POS_MAIN FOR PROTECTED WRITE"}) {
        SCOPED_TRACE(lock);
        TerminalStore store(1);
        store.fillSample(1, 30, 2);
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        store.collect(*agent);
        db::Connection front = store.front(1);
        for (const char* table : kFrontTables)
            store.frontExec(1, std::string("UPDATE ") + table + " SET TRN_CODE = NULL");

        ShortLockWait shortWait(1);
        std::vector<std::string> sent;
        agent->databases().SQLCon_POS.setStatementObserver([&](const std::string& sql) { sent.push_back(sql); });
        const std::size_t from = store.display.logCount();
        {
            qv::test::LockHolder holder(store.back.connectString(), lock);
            store.collect(*agent);
        }
        int deletes = 0;
        for (const std::string& sql : sent) {
            deletes += contains(sql, "Delete From POS_MAIN");
            EXPECT_TRUE(!contains(sql, "Delete From") || contains(sql, "Delete From POS_MAIN")) << sql;
        }
        EXPECT_EQ(deletes, 1);
        const std::string log = joined(store.display.log(), from);
        EXPECT_EQ(count(log, "前台銷售主檔轉檔失敗..\n"), 1) << log;
        EXPECT_EQ(count(log, "前台:127.0.0.2 轉檔失敗...!\n"), 1) << log;
        EXPECT_EQ(agent->state().tally.terminalsFailed, 1);
        EXPECT_EQ(agent->state().tally.rowsHeldBack, 0);
        EXPECT_EQ(tableMarks(front), "LOC_MAIN:* LOC_MAST:- LOC_MAID:- LOC_MASD:- CREDIT_CARD:-");

        agent->databases().SQLCon_POS.setStatementObserver({});
        store.collect(*agent);
        qv::test::expectBackMirrorsFronts(store);
    }
}

// The three done markings of a pass stand each on its own: the one the front refuses leaves
// its table's rows '*' and fails the terminal (so the second pass marks nothing), and the
// other two tables of the first pass are marked done all the same. The next run, with the
// marking allowed again, ends exact.
TEST(TerminalFailure, EachDoneMarkingSucceedsOrFailsOnItsOwn)
{
    struct Case {
        const char* table;
        const char* marksAfter;
    };
    const Case cases[] = {
        {"CREDIT_CARD", "LOC_MAIN:Y LOC_MAST:Y LOC_MAID:* LOC_MASD:* CREDIT_CARD:*"},
        {"LOC_MAIN", "LOC_MAIN:* LOC_MAST:Y LOC_MAID:* LOC_MASD:* CREDIT_CARD:Y"},
        {"LOC_MAST", "LOC_MAIN:Y LOC_MAST:* LOC_MAID:* LOC_MASD:* CREDIT_CARD:Y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        TerminalStore store(1);
        store.fillSample(1, 12, 2);
        store.frontExec(1, "CREATE EXCEPTION NOT_NOW 'the till keeps its marks for now'");
        store.frontExec(1, std::string("CREATE TRIGGER NO_DONE_MARK FOR ") + c.table +
                               " BEFORE UPDATE AS BEGIN IF (NEW.TRN_CODE = 'Y') THEN EXCEPTION NOT_NOW; END");
        auto agent = store.makeAgent();
        ASSERT_TRUE(agent->FormCreate());
        store.collect(*agent);
        db::Connection front = store.front(1);
        EXPECT_EQ(tableMarks(front), c.marksAfter);
        EXPECT_EQ(count(joined(store.display.log()), "前台:127.0.0.2 轉檔失敗...!\n"), 2);
        EXPECT_EQ(agent->state().tally.terminalsFailed, 1);

        store.frontExec(1, "DROP TRIGGER NO_DONE_MARK");
        store.collect(*agent);
        qv::test::expectBackMirrorsFronts(store);
    }
}
