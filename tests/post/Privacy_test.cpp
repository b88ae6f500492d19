// What a posting run tells of a row that cannot move: its sale key, never a value that
// identifies a customer or a card, in the activity log and on standard error alike, however
// the value is written.

#include "post/StageSupport.h"

#include "post/LaterStages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qv;
using qv::test::diagnosed;
using qv::test::Diagnosed;
using qv::test::ErpTypes;
using qv::test::kSideStages;
using qv::test::PostingStore;

TEST(Privacy, ARowThatCannotMoveIsNamedByItsSaleAlone)
{
    struct Case {
        const char* what;
        std::function<void(PostingStore&)> arrange;
        const char* line;   // the row's line, by its sale
        const char* secret; // part of the customer's or card's value
    };
    const Case cases[] = {
        {"a member who stands twice in MEMBER",
         [](PostingStore& s) {
             s.addHeader("POS_MAIN", "00012", {{"CST_NO", "'ZQ0001'"}});
             s.addLine("POS_MAST", "00012");
             for (int i = 0; i < 2; ++i)
                 s.erp.exec("INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('ZQ0001', 'X')");
         },
         "POS_MASTER:2024/03/15:00012 轉ERP失敗..!", "ZQ0001"},
        {"a card slip whose number, with a parenthesis, another slip holds in a unique index",
         [](PostingStore& s) {
             test::addSideRow(s, kSideStages[0], "00012", 1, {{"CARD_NO", "'4563)88QZ'"}});
             s.restart();
             s.erp.exec("CREATE UNIQUE INDEX TEST_CARD_NO ON CREDIT_CARD (CARD_NO)");
             s.erp.exec("INSERT INTO CREDIT_CARD (SAL_DATE, SAL_NO, CARD_NO) VALUES ('2024/03/01', '00099', "
                        "'4563)88QZ')");
         },
         "CREDIT_CARD:113/03/15:00012 轉ERP失敗..!", "88QZ"},
        {"a header whose card number, with a double quote, the ERP cannot convert",
         [](PostingStore& s) {
             s.erp.exec("ALTER TABLE POS_MASTER DROP VISA_NO");
             s.erp.exec("ALTER TABLE POS_MASTER ADD VISA_NO BIGINT");
             s.addHeader("POS_MAIN", "00012", {{"VISA_NO", "'4563\"9X7Q'"}});
             s.addLine("POS_MAST", "00012");
         },
         "2024/03/1500012", "9X7Q"},
    };
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(test::name(types)) + ": " + c.what);
            PostingStore store(types);
            c.arrange(store);
            store.restart();
            const Diagnosed d = diagnosed(store, test::runOn(store, post::laterStages()));
            EXPECT_EQ(d.failure, "");
            // The ERP's own sale key, as its columns hold it.
            const std::string key = std::string(c.line).starts_with("POS_MASTER:")
                                        ? "POS_MASTER:2024/03/15:" + test::padded(types, "00012", 12) + " 轉ERP失敗..!"
                                        : c.line;
            EXPECT_NE(d.log.find("\n" + key + "\n"), std::string::npos) << d.log;
            EXPECT_EQ(d.log.find(c.secret), std::string::npos) << d.log;
            EXPECT_EQ(d.err.find(c.secret), std::string::npos) << d.err;
            EXPECT_NE(d.err.find("00012"), std::string::npos) << d.err;
        }
    }
}
