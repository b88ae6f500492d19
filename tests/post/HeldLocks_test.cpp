// A table another program holds locked: the stage that meets the lock waits the lock time-out
// once and ends for this run, its rows keep the marks that make the next run take them, and
// the run goes on with the next stage. Once the lock is gone the next run posts everything
// exactly once.

#include "post/StageSupport.h"

#include "FaultInjectors.h"

#include "db/WaitLimits.h"
#include "post/LaterStages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;
using qv::test::diagnosed;
using qv::test::Diagnosed;
using qv::test::ErpTypes;
using qv::test::kSideStages;
using qv::test::LockHolder;
using qv::test::PostingStore;

namespace {

constexpr int kRows = 12;

// The lock time-out of one second for the connections opened meanwhile.
class ShortLockWait {
public:
    ShortLockWait() : before_(db::waitLimits()) { db::setWaitLimits({1, before_.answerSeconds}); }
    ~ShortLockWait() { db::setWaitLimits(before_); }

private:
    db::WaitLimits before_;
};

std::string number(int i)
{
    const std::string n = std::to_string(i);
    return std::string(5 - n.size(), '0') + n;
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace

TEST(HeldLocks, AStageMeetingAHeldLockWaitsOnceAndTheRunGoesOn)
{
    struct Case {
        const char* what;
        std::function<void(PostingStore&)> arrange; // kRows rows, posted once, then new again
        const char* lock;                           // what the other program holds, in the ERP
        const char* table;                          // the table it holds
        const char* line;                           // the stage's line, once
        const char* perRow;                         // in the line each row would have got: none
        const char* marks;                          // the back marks: a list of one value each
        const char* waiting;                        // what they are while the lock is held
        const char* done;                           // and after the next run
        const char* posted;                         // a count of the ERP rows: kRows, never more
    };
    const Case cases[] = {
        {"sale headers", [](PostingStore& s) {
             for (int i = 1; i <= kRows; ++i) {
                 s.addHeader("POS_MAIN", number(i));
                 s.addLine("POS_MAST", number(i));
             }
             s.run(post::laterStages());
             s.back.exec("UPDATE POS_MAIN SET TRAN_CODE = NULL");
         },
         "UPDATE POS_MASTER SET SAL_NO = SAL_NO", "POS_MASTER", "POS_MAIN 資料鎖定中,下次再轉..!", "2024/03/15000",
         "SELECT LIST(DISTINCT COALESCE(TRAN_CODE, '-')) FROM POS_MAIN", "Wait", "True",
         "SELECT COUNT(*) FROM POS_MASTER"},
        {"gifts", [](PostingStore& s) {
             for (int i = 1; i <= kRows; ++i)
                 test::addSideRow(s, kSideStages[1], number(i), 1);
             s.run(post::laterStages());
             s.back.exec("UPDATE POS_GIVE SET TRN_CODE = NULL");
         },
         "UPDATE POS_GIVE SET SORD = SORD", "POS_GIVE", "POS_GIVE 資料鎖定中,下次再轉..!", "轉ERP失敗",
         "SELECT LIST(DISTINCT COALESCE(TRN_CODE, '-')) FROM POS_GIVE", "W", "Y", "SELECT COUNT(*) FROM POS_GIVE"},
        {"costs onto their sale lines", [](PostingStore& s) {
             for (int i = 1; i <= kRows; ++i) {
                 test::addErpLine(s, number(i), "001");
                 test::addCost(s, number(i), 1, "7");
             }
             s.run(post::laterStages());
             s.back.exec("UPDATE POS_COST SET TRN_CODE = NULL");
         },
         "UPDATE POS_SUB SET ORD_NO = ORD_NO", "POS_SUB", "POS_COST 資料鎖定中,下次再轉..!", "轉ERP失敗",
         "SELECT LIST(DISTINCT COALESCE(TRN_CODE, '-')) FROM POS_COST", "Wait", "True",
         "SELECT COUNT(*) FROM POS_COST"},
    };
    // The rows changed by another transaction, or the whole table reserved by it.
    for (const bool reserved : {false, true})
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(test::name(types)) + ": " + c.what + (reserved ? ", the table reserved" : ""));
            ShortLockWait shortWait;
            PostingStore store(types);
            c.arrange(store);
            {
                LockHolder holder(store.erp.connectString(),
                                  reserved ? std::string("SET TRANSACTION WAIT RESERVING ") + c.table +
                                                 " FOR PROTECTED WRITE"
                                           : std::string(c.lock));
                store.restart();
                const Diagnosed d = diagnosed(store, test::runOn(store, post::laterStages()));
                EXPECT_EQ(d.failure, "");
                EXPECT_EQ(count(d.log, std::string(c.line) + "\n"), 1u) << d.log;
                EXPECT_EQ(count(d.log, "資料鎖定中"), 1u) << d.log;
                EXPECT_EQ(count(d.log, c.perRow), 0u) << d.log;
                EXPECT_NE(d.log.find("POS_DISROL Tran ...!\nPOS_COST Tran ...!\n"), std::string::npos) << d.log;
                EXPECT_NE(d.log.find("\n資料轉移完成..!\n"), std::string::npos) << d.log;
                EXPECT_NE(d.err.find("lock"), std::string::npos) << d.err;
                EXPECT_EQ(store.backScalar(c.marks), c.waiting);
            }
            store.restart();
            const Diagnosed d = diagnosed(store, test::runOn(store, post::laterStages()));
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(count(d.log, "資料鎖定中"), 0u) << d.log;
            EXPECT_EQ(store.backScalar(c.marks), c.done);
            EXPECT_EQ(store.erpScalar(c.posted), std::to_string(kRows));
        }
    }
}
