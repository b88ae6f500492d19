#include "post/StageSupport.h"

#include "post/CardLinkage.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::ErpTypes;
using qv::test::PostingStore;

namespace {

void cardLinkage(const post::PostingContext& c, const post::RunStatements& s)
{
    post::linkMemberCards(c, s.cardLinkage);
}

} // namespace

TEST(CardLinkage, FillsOnlyHeadersWithoutACardNumber)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const auto header = [&](const char* table, const char* no, const char* member, const char* card) {
            store.erp.exec(std::string("INSERT INTO ") + table +
                           " (SAL_DATE, SAL_NO, MEMBER_ID, CARD_ID) VALUES "
                           "('2024/03/15', '" +
                           no + "', " + member + ", " + card + ")");
        };
        header("POS_MASTER", "1", "'M0001'", "''");
        header("POS_MASTER", "2", "'M0001'", "'B2'");
        header("POS_MASTER", "3", "'M0001'", "NULL");
        header("POS_MASTER", "4", "'NOBODY'", "NULL");
        header("POS_MASTER", "5", "'M0012'", "''"); // a member without a card
        header("POS_MASTERD", "6", "'M0001'", "NULL");
        post::linkMemberCards(store.context(), store.statements().cardLinkage);
        EXPECT_EQ(store.erpScalar("SELECT LIST(TRIM(SAL_NO) || ':' || COALESCE(TRIM(CARD_ID), '<null>')) FROM "
                                  "(SELECT * FROM POS_MASTER ORDER BY SAL_NO)"),
                  "1:C886000001,2:B2,3:C886000001,4:<null>,5:<null>");
        EXPECT_EQ(store.erpScalar("SELECT COALESCE(CARD_ID, '<null>') FROM POS_MASTERD"), "<null>");
    }
}

// Members who stand more than once in MEMBER: each header without a card number that looks
// one up is reported by its sale (never by the member's number), every other header is
// linked as before, and theirs keep their empty card number until the member is mended. When
// the statement run again fails, that failure still ends the linkage.
TEST(CardLinkage, AMemberStandingTwiceKeepsOnlyTheirOwnHeadersUnlinked)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const auto header = [&](const char* no, const char* member, const char* card) {
            store.erp.exec(std::string("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MEMBER_ID, CARD_ID) VALUES "
                                       "('2024/03/15', '") +
                           no + "', " + member + ", " + card + ")");
        };
        header("1", "'M0001'", "''");
        header("2", "'M0002'", "NULL");
        header("3", "'M0003'", "'B2'"); // M0003 stands twice but is not looked up
        header("4", "'NOBODY'", "''");
        header("5", "'M0001'", "NULL");
        header("6", "'M0004'", "''"); // M0004 stands three times
        header("7", "NULL", "''");
        for (const char* member : {"('M0001', 'X1')", "('M0003', 'X3')", "('M0004', 'X4')", "('M0004', 'Y4')"})
            store.erp.exec(std::string("INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ") + member);
        const auto cards = [&] {
            return store.erpScalar("SELECT LIST(TRIM(SAL_NO) || ':' || COALESCE(TRIM(CARD_ID), '<null>')) FROM "
                                   "(SELECT * FROM POS_MASTER ORDER BY SAL_NO)");
        };
        test::Diagnosed d = test::diagnosed(store, cardLinkage);
        const auto sale = [&](const char* no) {
            return "POS_MASTER:" + test::padded(types, "2024/03/15", 10) + ":" + test::padded(types, no, 12) +
                   " 轉ERP失敗..!\n";
        };
        EXPECT_EQ(d.log, sale("1") + sale("5") + sale("6"));
        EXPECT_EQ(d.failure, "");
        EXPECT_NE(d.err.find("POS_MASTER:"), std::string::npos) << d.err;
        for (const char* member : {"M000", "X1", "X4"}) // no member or card number in the detail
            EXPECT_EQ(d.err.find(member), std::string::npos) << d.err;
        EXPECT_EQ(cards(), "1:,2:C886000002,3:B2,4:<null>,5:<null>,6:,7:<null>");

        // Once the member stands once, its headers are linked by the next run.
        store.erp.exec("DELETE FROM MEMBER WHERE CARD_ID = 'X1'");
        d = test::diagnosed(store, cardLinkage);
        EXPECT_EQ(d.log, sale("6"));
        EXPECT_EQ(cards(), "1:C886000001,2:C886000002,3:B2,4:<null>,5:C886000001,6:,7:<null>");

        test::Statements seen(store);
        seen.refuse(true, "< 2");
        d = test::diagnosed(store, cardLinkage);
        EXPECT_NE(d.failure.find("refused by the test"), std::string::npos) << d.failure;
    }
}

// The linkage writes what its look-up gives, byte for byte, to every header without a card
// number, and leaves every header whose card number that would not change as it was (its
// record version stays).
TEST(CardLinkage, WritesExactlyTheLookedUpCardAndRewritesNoUnchangedHeader)
{
    struct Case {
        const char* member; // MEMBER_ID of the header
        const char* card;   // CARD_ID of the header
        const char* site;   // CARD_ID afterwards between brackets, or <null>
        const char* typed;
        bool rewritten;      // on the site tables
        bool rewrittenTyped; // on CHAR(20), where every blank card number is twenty blanks
    };
    const Case cases[] = {
        {"'M0001'", "''", "[C886000001]", "[C886000001          ]", true, true},
        {"'M0001'", "NULL", "[C886000001]", "[C886000001          ]", true, true},
        {"'M0001'", "'B2'", "[B2]", "[B2                  ]", false, false},
        {"'NOBODY'", "''", "<null>", "<null>", true, true},
        {"'NOBODY'", "NULL", "<null>", "<null>", false, false},
        {"NULL", "''", "<null>", "<null>", true, true},
        {"NULL", "NULL", "<null>", "<null>", false, false},
        {"'M0012'", "''", "<null>", "<null>", true, true}, // a member without a card
        {"'M0012'", "NULL", "<null>", "<null>", false, false},
        {"'BLANK1'", "''", "[ ]", "[                    ]", true, false}, // a member whose card is one blank
        {"'BLANK1'", "' '", "[ ]", "[                    ]", false, false},
        {"'EMPTY'", "'  '", "[]", "[                    ]", true, false}, // and one whose card is empty
    };
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        store.erp.exec("INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('BLANK1', ' ')");
        store.erp.exec("INSERT INTO MEMBER (MEMBER_ID, CARD_ID) VALUES ('EMPTY', '')");
        for (std::size_t i = 0; i < std::size(cases); ++i)
            store.erp.exec("INSERT INTO POS_MASTER (SAL_DATE, SAL_NO, MEMBER_ID, CARD_ID) VALUES ('2024/03/15', '" +
                           std::to_string(i) + "', " + cases[i].member + ", " + cases[i].card + ")");
        const auto versions = [&] {
            return store.erpRows("SELECT CAST(SAL_NO AS INTEGER) AS N, RDB$RECORD_VERSION AS V, COALESCE('[' || "
                                 "CARD_ID || ']', '<null>') AS CARD FROM POS_MASTER ORDER BY 1");
        };
        const auto before = versions();
        post::linkMemberCards(store.context(), store.statements().cardLinkage);
        const auto after = versions();
        ASSERT_EQ(after.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].member) + " " + cases[i].card);
            EXPECT_EQ(after[i].at("CARD"), types == ErpTypes::Site ? cases[i].site : cases[i].typed);
            EXPECT_EQ(after[i].at("V") != before[i].at("V"),
                      types == ErpTypes::Site ? cases[i].rewritten : cases[i].rewrittenTyped);
        }
        EXPECT_EQ(store.log(), "");
    }
}
