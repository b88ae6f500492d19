#include "post/PostingStore.h"

#include <gtest/gtest.h>

#include <set>

using namespace qv;
using qv::test::ErpTypes;
using qv::test::PostingStore;

namespace {

// Thrown by a statement observer: the run stops at that statement as if the process had been
// killed there. Nothing in the run catches it.
struct Killed {};

sample::SampleOptions sampleOptions()
{
    sample::SampleOptions o;
    o.sales = 16;
    o.linesPerSale = 3;
    return o;
}

std::string backMarks(PostingStore& store)
{
    std::string out;
    for (const char* table : {"POS_MAIN", "POS_MAID", "POS_MAIN_CHG"})
        out += std::string(table) + ":" +
               store.backScalar(std::string("SELECT LIST(DISTINCT TRIM(COALESCE(TRAN_CODE, '<null>'))) FROM ") +
                                table) +
               " ";
    return out;
}

} // namespace

// Two terminals' day as collection leaves it: every sale reaches the ERP database once, and
// posting everything again gives the same rows, byte for byte.
TEST(SampleStorePosting, ADayIsPostedWholeAndPostingItAgainChangesNothing)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const sample::SampleOptions options = sampleOptions();
        store.fillSampleSales(options, 2);
        store.run();

        std::size_t ordinary = 0, voided = 0, exchange = 0, missing = 0;
        for (int t = 1; t <= 2; ++t)
            for (const sample::SampleSale& s : sample::planSales(options, t)) {
                voided += s.voided;
                ordinary += !s.voided;
                exchange += s.exchange;
                if (!s.voided)
                    for (const auto& l : s.lines)
                        missing += !l.product->inErp;
            }
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTER"), std::to_string(ordinary));
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB"), std::to_string(ordinary * 3));
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_MASTERD"), std::to_string(voided));
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUBD"), std::to_string(voided * 3));
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POSCHANGE_MASTER"), std::to_string(exchange));
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM MEMPOINT_USED"), std::to_string(exchange));
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB WHERE PROD_ID = '2999'"), std::to_string(missing));
        EXPECT_EQ(backMarks(store), "POS_MAIN:True POS_MAID:True POS_MAIN_CHG:True ");
        const std::string log = store.log();
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
        // Names with a 0x5C byte and the taste with a quote arrived unchanged (the first line of
        // each terminal's day).
        EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM POS_SUB WHERE CO_NAME = " + test::big5("許氏咖啡") +
                                  " AND TASTE = " + test::big5("少糖'去冰")),
                  "2");

        const auto first = store.erpSnapshot();
        for (const char* table : {"POS_MAIN", "POS_MAID", "POS_MAIN_CHG"})
            store.back.exec(std::string("UPDATE ") + table + " SET TRAN_CODE = NULL");
        store.restart();
        store.run();
        EXPECT_EQ(store.erpSnapshot(), first);
    }
}

// A run stopped at any statement, as by a kill, leaves nothing that the next run does not
// put right: afterwards the ERP tables hold exactly the rows of an uninterrupted run.
TEST(SampleStorePosting, ARunKilledAtAnyStatementIsPutRightByTheNext)
{
    const sample::SampleOptions options = sampleOptions();
    std::vector<std::string> uninterrupted;
    {
        PostingStore store;
        store.fillSampleSales(options, 1);
        store.run();
        uninterrupted = store.erpSnapshot();
    }
    struct Case {
        const char* what;
        const char* statement; // the statement the run is killed at: the n-th whose text starts so
        int nth;
    };
    const Case cases[] = {
        {"at the first header insert", "INSERT INTO POS_MASTER(", 1},
        {"inside header posting: a re-post's first delete", "DELETE FROM POS_SUB WHERE", 4},
        {"inside detail posting: a line's insert", "INSERT INTO \"POS_SUB\"", 7},
        {"inside detail posting: a pack look-up", "SELECT * FROM PROD_SALE", 1},
        {"between passes: the voided pass's marking", "UPDATE POS_MAID SET TRAN_CODE = 'Wait'", 1},
        {"the voided pass's removal from the ordinary sales", "DELETE FROM POS_MASTER WHERE", 1},
        {"the ordinary pass's done marking", "UPDATE POS_MAIN SET TRAN_CODE = 'True'", 1},
        {"the member points after the point-exchange pass", "INSERT INTO MEMPOINT_USED", 3},
        {"card linkage", "UPDATE POS_MASTER SET CARD_ID", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PostingStore store;
        store.fillSampleSales(options, 1);
        int seen = 0;
        const auto killer = [&](const std::string& sql) {
            if (sql.rfind(c.statement, 0) == 0 && ++seen == c.nth)
                throw Killed{};
        };
        store.dbs->SQLConnection1.setStatementObserver(killer);
        store.dbs->SQLCon_POS.setStatementObserver(killer);
        EXPECT_THROW(store.run(), Killed);
        EXPECT_EQ(seen, c.nth);
        store.restart();
        store.run();
        EXPECT_EQ(store.erpSnapshot(), uninterrupted);
        EXPECT_EQ(backMarks(store), "POS_MAIN:True POS_MAID:True POS_MAIN_CHG:True ");
    }
}
