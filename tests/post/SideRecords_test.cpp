#include "post/StageSupport.h"

#include "post/SideRecords.h"

#include <gtest/gtest.h>

using namespace qv;
using qv::test::diagnosed;
using qv::test::Diagnosed;
using qv::test::ErpTypes;
using qv::test::kSideStages;
using qv::test::PostingStore;
using qv::test::SideStage;
using qv::test::Statements;

namespace {

bool isCards(const SideStage& s)
{
    return std::string(s.table) == "CREDIT_CARD";
}

// The value of a side row's own key for row n: the slip's receipt number or the SORD.
std::string keyOf(const SideStage& s, int n)
{
    return isCards(s) ? "R0000" + std::to_string(n) : std::to_string(n);
}

// The stage's ERP look-up of row n of sale 00012: a slip is looked up by every copied column,
// each compared null-safely with its value as written; a gift or a roll with a SORD by its
// plain key.
std::string lookUp(const SideStage& s, int n)
{
    if (isCards(s)) {
        std::string sql = "SELECT * FROM CREDIT_CARD WHERE SAL_DATE IS NOT DISTINCT FROM ?";
        for (const char* column :
             {"SAL_NO",      "CARD_BANK",     "MCH_NO",      "INV_NO",       "MAN_CODE",          "CLASS_NO",
              "TRANS_TYPE",  "HOST_ID",       "RECEIPT_NO",  "CARD_NO",      "CARD_EXPIRE_DATE",  "TRANS_AMOUNT",
              "TRANS_DATE",  "TRANS_TIME",    "APPROVAL_NO", "REBATE_POINT", "ECR_RESPONSE_CODE", "ECR_TERMINAL_ID",
              "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",    "RESERVE1",     "RESERVE2"})
            sql += std::string(" AND ") + column + " IS NOT DISTINCT FROM ?";
        return sql;
    }
    return std::string("SELECT * FROM ") + s.table + " WHERE SAL_DATE = '2024/03/15' AND SAL_NO = '00012'" +
           (std::string(s.table) == "POS_GIVE" ? " AND SORD   = '" : " AND SORD = '") + std::to_string(n) + "'";
}

std::string erpCount(PostingStore& store, const SideStage& s)
{
    return store.erpScalar(std::string("SELECT COUNT(*) FROM ") + s.table);
}

} // namespace

TEST(SideRecords, AnEmptyBackTableRunsOnlyItsMarkingStatements)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        PostingStore store(types);
        test::openConnections(store);
        for (const SideStage& s : kSideStages) {
            SCOPED_TRACE(std::string(test::name(types)) + " " + s.table);
            Statements seen(store);
            const Diagnosed d = diagnosed(store, s.on(store));
            const std::string t = s.table;
            EXPECT_EQ(d.log, t + " Tran ...!\n");
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(seen.texts,
                      (std::vector<std::string>{
                          "back: UPDATE " + t + " SET TRN_CODE = 'W' \r\n WHERE TRN_CODE IS NULL OR TRN_CODE <> 'Y' ",
                          "back: SELECT * FROM " + t + " WHERE TRN_CODE = 'W' ",
                          "back: UPDATE " + t + " SET TRN_CODE = 'Y' \r\n WHERE TRN_CODE = 'W' "}));
        }
    }
}

// Slips are copied as text, gifts and rolls as typed values (NULL stays NULL); every row not
// posted yet is taken, also one an earlier run left at 'W', and marked 'Y'.
TEST(SideRecords, RowsAreCopiedByTheStagesModeAndMarkedDone)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        PostingStore store(types);
        test::openConnections(store);
        for (const SideStage& s : kSideStages) {
            SCOPED_TRACE(std::string(test::name(types)) + " " + s.table);
            const bool cards = isCards(s);
            addSideRow(store, s, "00012", 1);
            if (cards)
                addSideRow(store, s, "00012", 2, {{"TRANS_AMOUNT", "''"}, {"RESERVE1", "NULL"}});
            else
                addSideRow(store, s, "00012", 2, {{"QTY", "NULL"}, {"PRICE", "NULL"}});
            addSideRow(store, s, "00013", 1, {{"TRN_CODE", "'Y'"}});
            addSideRow(store, s, "00014", 1, {{"TRN_CODE", "'W'"}});
            addSideRow(store, s, "00015", 1, {{"TRN_CODE", "'x'"}});
            Statements seen(store);
            const Diagnosed d = diagnosed(store, s.on(store));
            EXPECT_EQ(d.log, std::string(s.table) + " Tran ...!\n") << d.err;
            ASSERT_EQ(d.failure, "");
            const auto lookUps = seen.starting("erp: SELECT");
            ASSERT_EQ(lookUps.size(), 4u);
            EXPECT_EQ(lookUps[0], "erp: " + lookUp(s, 1));

            const auto rows = store.erpRows(std::string("SELECT * FROM ") + s.table + " ORDER BY SAL_NO, " + s.rowKey);
            ASSERT_EQ(rows.size(), 4u); // 00013 was posted before
            const std::string none = "<null>";
            struct Column {
                const char* name;
                std::string first, second; // rows 1 and 2 of sale 00012
            };
            std::vector<Column> expected;
            if (cards) {
                // A text written into a column that is not text: the empty text stores NULL.
                const std::string emptyAmount = types == ErpTypes::Site ? "" : none;
                expected = {{"SAL_DATE", "2024/03/15", "2024/03/15"},
                            {"SAL_NO", "00012", "00012"},
                            {"CARD_BANK", "012", "012"},
                            {"MCH_NO", "01", "01"},
                            {"INV_NO", "AB12345678", "AB12345678"},
                            {"MAN_CODE", "A101", "A101"},
                            {"CLASS_NO", "1", "1"},
                            {"TRANS_TYPE", "01", "01"},
                            {"HOST_ID", "03", "03"},
                            {"RECEIPT_NO", "R00001", "R00002"},
                            {"CARD_NO", "4563000011112222", "4563000011112222"},
                            {"CARD_EXPIRE_DATE", "2612", "2612"},
                            {"TRANS_AMOUNT", "1200", emptyAmount},
                            {"TRANS_DATE", "240315", "240315"},
                            {"TRANS_TIME", "093000", "093000"},
                            {"APPROVAL_NO", "AP0001", "AP0002"},
                            {"REBATE_POINT", "0", "0"},
                            {"ECR_RESPONSE_CODE", "0000", "0000"},
                            {"ECR_TERMINAL_ID", "T0000001", "T0000001"},
                            {"REAL_AMOUNT", "1200", "1200"},
                            {"REBATE_AMOUNT", "0", "0"},
                            {"ORDER_NO", "O1", "O1"},
                            {"RESERVE1", "", ""}, // a null read as text is written as the empty text
                            {"RESERVE2", "", ""},
                            {"TRN_CODE", none, none}};
            } else {
                // The roll's back MCH_NO is a blank padded CHAR(3): its value arrives as it is.
                const std::string machine = std::string(s.table) == "POS_DISROL" ? "01 " : "01";
                expected = {{"SAL_DATE", "2024/03/15", "2024/03/15"},
                            {"SAL_NO", "00012", "00012"},
                            {"MCH_NO", machine, machine},
                            {"SORD", "1", "2"},
                            {"CLASS_NO", "1", "1"},
                            {"MAN_CODE", "A101", "A101"},
                            {"SAL_AMT", "12.5", "12.5"},
                            {"QTY", "2", none},
                            {"PRICE", "6.25", none}};
                if (rows[0].count("TRN_CODE"))
                    expected.push_back({"TRN_CODE", none, none});
            }
            for (const Column& c : expected) {
                EXPECT_PRED3(test::stored, types, rows[0].at(c.name), c.first) << c.name;
                EXPECT_PRED3(test::stored, types, rows[1].at(c.name), c.second) << c.name;
            }
            EXPECT_EQ(rows[0].size(), expected.size());
            const std::string k1 = keyOf(s, 1), k2 = keyOf(s, 2);
            EXPECT_EQ(test::sideMarks(store, s),
                      "00012/" + k1 + ":Y 00012/" + k2 + ":Y 00013/" + k1 + ":Y 00014/" + k1 + ":Y 00015/" + k1 + ":Y");
        }
    }
}

// A gift or a roll is its key: changed and posted again, it updates its ERP row. A slip is all
// of its columns: posted again unchanged, it finds its own ERP row.
TEST(SideRecords, PostingARowAgainUpdatesItsErpRowAndAddsNone)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        PostingStore store(types);
        test::openConnections(store);
        for (const SideStage& s : kSideStages) {
            SCOPED_TRACE(std::string(test::name(types)) + " " + s.table);
            const std::string manCode = isCards(s) ? "A101" : "B202";
            addSideRow(store, s, "00012", 1);
            s.post(store.context(), store.statements().sideRecords);
            store.back.exec(std::string("UPDATE ") + s.table + " SET TRN_CODE = NULL, MAN_CODE = '" + manCode + "'");
            s.post(store.context(), store.statements().sideRecords);
            EXPECT_EQ(erpCount(store, s), "1");
            EXPECT_PRED3(test::stored, types, store.erpScalar(std::string("SELECT MAN_CODE FROM ") + s.table), manCode);
            EXPECT_EQ(test::sideMarks(store, s), "00012/" + keyOf(s, 1) + ":Y");
        }
    }
}

// Gifts and rolls (a slip's ERP rows differ from it in a column unless they are copies of it).
TEST(SideRecords, OnlyTheFirstOfSeveralErpRowsUnderOneKeyIsOverwritten)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        PostingStore store(types);
        test::openConnections(store);
        for (const SideStage& s : {kSideStages[1], kSideStages[2]}) {
            SCOPED_TRACE(std::string(test::name(types)) + " " + s.table);
            for (const char* manCode : {"'OLD1'", "'OLD2'"})
                test::insertRow(store.erp, s.table, {{"SORD", "'1'"}},
                                {{"SAL_DATE", "'2024/03/15'"}, {"SAL_NO", "'00012'"}, {"MAN_CODE", manCode}});
            addSideRow(store, s, "00012", 1);
            s.post(store.context(), store.statements().sideRecords);
            EXPECT_EQ(erpCount(store, s), "2");
            EXPECT_EQ(store.erpScalar(std::string("SELECT LIST(TRIM(MAN_CODE), ' ') FROM (SELECT MAN_CODE FROM ") +
                                      s.table + " ORDER BY MAN_CODE)"),
                      "A101 OLD2");
        }
    }
}

// Each slip of a sale paid with several cards keeps an ERP row of its own, found again when it
// is posted again (a null receipt number among them).
TEST(SideRecords, EverySlipOfASaleReachesTheErpDatabase)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        SCOPED_TRACE(test::name(types));
        PostingStore store(types);
        const SideStage& cards = kSideStages[0];
        addSideRow(store, cards, "00012", 1);
        addSideRow(store, cards, "00012", 2, {{"TRANS_AMOUNT", "'300'"}});
        addSideRow(store, cards, "00012", 3, {{"RECEIPT_NO", "NULL"}, {"TRANS_AMOUNT", "'50'"}});
        const std::string slips = "SELECT LIST(s, ' ') FROM (SELECT TRIM(APPROVAL_NO) || '=' || TRANS_AMOUNT AS s "
                                  "FROM CREDIT_CARD ORDER BY APPROVAL_NO)";
        for (int round = 0; round < 2; ++round) {
            cards.post(store.context(), store.statements().sideRecords);
            EXPECT_EQ(store.erpScalar("SELECT COUNT(*) FROM CREDIT_CARD"), "3");
            const std::string amounts = store.erpScalar(slips);
            EXPECT_TRUE(amounts == "AP0001=1200 AP0002=300 AP0003=50" ||
                        amounts == "AP0001=1200.00 AP0002=300.00 AP0003=50.00")
                << amounts;
            store.back.exec("UPDATE CREDIT_CARD SET TRN_CODE = NULL");
        }
    }
}

// A row the ERP database refuses is reported, keeps no mark and is posted by the next run;
// the other rows of its sale are posted and marked as usual.
TEST(SideRecords, ARefusedRowIsReportedAndPostedByTheNextRun)
{
    for (ErpTypes types : {ErpTypes::Site, ErpTypes::Typed}) {
        for (const SideStage& s : kSideStages) {
            SCOPED_TRACE(std::string(test::name(types)) + " " + s.table);
            PostingStore store(types);
            test::openConnections(store);
            addSideRow(store, s, "00012", 1);
            addSideRow(store, s, "00013", 1);
            addSideRow(store, s, "00013", 2);
            const std::string table = s.table, k1 = keyOf(s, 1), k2 = keyOf(s, 2);
            store.restart();
            store.erp.exec("ALTER TABLE " + table +
                           " ADD CONSTRAINT REFUSED_BY_TEST CHECK (NOT (SAL_NO = '00013' AND " + s.rowKey + " = '" +
                           k2 + "'))");
            Diagnosed d = diagnosed(store, s.on(store));
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(d.log, table + " Tran ...!\n" + table + ":113/03/15:00013 轉ERP失敗..!\n");
            EXPECT_NE(d.err.find(table + ":113/03/15:00013: "), std::string::npos) << d.err;
            EXPECT_NE(d.err.find("REFUSED_BY_TEST"), std::string::npos) << d.err;
            EXPECT_EQ(test::sideMarks(store, s), "00012/" + k1 + ":Y 00013/" + k1 + ":Y 00013/" + k2 + ":-");
            EXPECT_EQ(erpCount(store, s), "2");

            store.restart();
            store.erp.exec("ALTER TABLE " + table + " DROP CONSTRAINT REFUSED_BY_TEST");
            d = diagnosed(store, s.on(store));
            EXPECT_EQ(d.log, table + " Tran ...!\n");
            EXPECT_EQ(d.err, "");
            EXPECT_EQ(test::sideMarks(store, s), "00012/" + k1 + ":Y 00013/" + k1 + ":Y 00013/" + k2 + ":Y");
            EXPECT_EQ(erpCount(store, s), "3");
        }
    }
}

// A date whose year does not convert fails its row alone, before its look-up: the row is
// reported and keeps no mark, the others are posted, and once mended the next run posts it.
TEST(SideRecords, ADateThatDoesNotConvertFailsItsRowAlone)
{
    PostingStore store;
    test::openConnections(store);
    for (const SideStage& s : kSideStages) {
        SCOPED_TRACE(s.table);
        const std::string table = s.table, k = keyOf(s, 1);
        addSideRow(store, s, "00011", 1, {{"SAL_DATE", "'/03/15'"}});
        addSideRow(store, s, "00012", 1);
        store.state.tally = {};
        Statements seen(store);
        const Diagnosed d = diagnosed(store, s.on(store));
        EXPECT_EQ(d.failure, "");
        EXPECT_EQ(d.log, table + " Tran ...!\n" + table + ":/03/15:00011 轉ERP失敗..!\n");
        EXPECT_NE(d.err.find(table + ":/03/15:00011: "), std::string::npos) << d.err;
        EXPECT_EQ(seen.starting("erp: SELECT").size(), 1u); // the look-up of 00012
        EXPECT_EQ(store.state.tally.sideRowsHeldBack, 1);
        EXPECT_EQ(store.state.tally.sideRowsPosted, 1);
        EXPECT_EQ(erpCount(store, s), "1");
        EXPECT_EQ(test::sideMarks(store, s), "00011/" + k + ":- 00012/" + k + ":Y");

        store.back.exec(std::string("UPDATE ") + s.table + " SET SAL_DATE = '113/03/16' WHERE SAL_NO = '00011'");
        s.post(store.context(), store.statements().sideRecords);
        EXPECT_EQ(erpCount(store, s), "2");
        EXPECT_EQ(test::sideMarks(store, s), "00011/" + k + ":Y 00012/" + k + ":Y");
    }
}
