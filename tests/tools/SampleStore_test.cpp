/*
 * Checks the generated sample store against the plan it is made from. planSales gives the same
 * sales for the same options and terminal, so the tests compute the plan again and compare it with
 * the rows found in the front, back and ERP databases. The fixture creates one store for its whole
 * suite, and its tests share those databases; only the run-state test writes to them. Two further
 * parts stand apart: the splitting of SQL scripts, and the run-state table, whose layout must be
 * the same from the agent's statement and from the site's script.
 */
#include "TestBed.h"

#include "db/Admin.h"
#include "db/CodePage.h"
#include "db/Connection.h"
#include "db/Params.h"
#include "db/Schema.h"
#include "tools/SampleStore.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qv::sample;
using qv::db::Connection;

namespace {

Connection connect(const std::string& database)
{
    Connection c("test");
    qv::db::fillProfile(c.params(), database, Bed::password());
    return c;
}

// Every row of a select, each value as text ("<null>" for null), one line per row.
std::vector<std::string> dump(Connection& c, const std::string& sql, const std::vector<qv::db::Value>& params = {})
{
    std::vector<std::string> out;
    for (const auto& row : c.select(sql, params).rows) {
        std::string line;
        // The brackets make padding visible and keep an empty text, "[] ", apart from a null. Each
        // value also ends in a blank, which is why the expected strings do: a CHAR(3) machine
        // number 02 reads "[02 ] ".
        for (const qv::db::Value& v : row)
            if (v.isNull())
                line.append("<null> ");
            else
                line.append("[").append(v.toText()).append("] ");
        out.push_back(line);
    }
    return out;
}

long count(Connection& c, const std::string& sql)
{
    // Meant for SELECT COUNT(*), which gives one row even over an empty table. With a query that
    // finds no row, at(0) throws and the test fails instead of reading past the end.
    return static_cast<long>(c.select(sql).rows.at(0).at(0).toInt());
}

// Everything a plan says, for comparing plans.
std::string describe(const std::vector<SampleSale>& plan)
{
    std::string out;
    for (const SampleSale& s : plan) {
        // The flags and the number of cards are joined without separators, always in this order,
        // so 000012 is a costed sale paid with two cards. The string is only compared with another
        // from this function, never parsed.
        out += s.saleNo + " " + s.time + " " + s.member + " " + std::to_string(s.voided) + std::to_string(s.exchange) +
               std::to_string(s.gift) + std::to_string(s.discountRoll) + std::to_string(s.costed) +
               std::to_string(s.cards) + ":";
        // A line reads as product, quantity, unit price, pack quantity and taste; a closing ~
        // marks a line whose ownTaxKind is false. A field left out here could differ between two
        // plans unnoticed.
        for (const SampleLine& l : s.lines)
            out += " " + l.product->id + "x" + std::to_string(l.qty) + "@" + std::to_string(l.unitPrice) + "/" +
                   std::to_string(l.packQty) + l.taste + (l.ownTaxKind ? "" : "~");
        out += "\n";
    }
    return out;
}

SampleOptions smallDay()
{
    // The tests below write out figures that follow from these values: 12 sales of 3 lines make 36
    // lines per terminal, and three terminals make 36 sale numbers. Change them together.
    SampleOptions o;
    o.sales = 12;
    o.linesPerSale = 3;
    o.seed = 7;
    return o;
}

} // namespace

TEST(SampleStore, SplitsDdlIntoStatements)
{
    struct Case {
        const char* what;
        const char* script;
        std::vector<std::string> statements;
    };
    // Semicolons end a statement only outside comments, quotes and a SET TERM block. After SET
    // TERM ^ ; the semicolon behind EXIT belongs to the procedure body, and ^ ends the statement
    // until the second SET TERM restores the semicolon. SET and COMMIT lines steer a script tool
    // and are not passed on as statements.
    const Case cases[] = {
        {"plain",
         "CREATE TABLE A (X INTEGER);\nCREATE TABLE B (Y INTEGER);\n",
         {"CREATE TABLE A (X INTEGER)", "CREATE TABLE B (Y INTEGER)"}},
        {"comments and commit dropped",
         "/* a; b */\nCREATE TABLE A (X INTEGER); -- c; d\nCOMMIT;\ncommit work;",
         {"CREATE TABLE A (X INTEGER)"}},
        {"dialect line dropped", "SET SQL DIALECT 3;\nCREATE INDEX I ON A (X);", {"CREATE INDEX I ON A (X)"}},
        {"marks inside quotes kept",
         "INSERT INTO T VALUES ('a;b', '--x', '/*y*/', 'it''s;');",
         {"INSERT INTO T VALUES ('a;b', '--x', '/*y*/', 'it''s;')"}},
        {"quoted names kept", "CREATE TABLE \"a;b\" (X INTEGER);", {"CREATE TABLE \"a;b\" (X INTEGER)"}},
        {"set term followed",
         "SET TERM ^ ;\nCREATE PROCEDURE P AS BEGIN EXIT; END^\nSET TERM ; ^\nDROP PROCEDURE P;",
         {"CREATE PROCEDURE P AS BEGIN EXIT; END", "DROP PROCEDURE P"}},
        {"last statement without terminator", "SELECT 1 FROM RDB$DATABASE", {"SELECT 1 FROM RDB$DATABASE"}},
        {"nothing but comments", "/* only */ -- this\n ; ;", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares text and order. The terminators are gone from the results, and stretches that
        // hold only blanks or comments give no entry at all, not an empty one.
        EXPECT_EQ(splitStatements(c.script), c.statements);
    }
}

TEST(SampleStore, PlanDependsOnTheSeedOnlyAndNumbersSalesPerTerminal)
{
    const SampleOptions o = smallDay();
    // Two separate calls must agree, since the store tests plan the sales anew instead of keeping
    // the plan the store was filled from.
    EXPECT_EQ(describe(planSales(o, 1)), describe(planSales(o, 1)));
    SampleOptions other = o;
    other.seed = 8;
    EXPECT_NE(describe(planSales(o, 1)), describe(planSales(other, 1)));

    // One set serves all three terminals, so a number used by two of them fails just like one
    // repeated within a terminal. The final size, 3 x 12 = 36, also shows that no sale was left
    // out.
    std::set<std::string> numbers;
    for (int terminal : {1, 2, 3})
        for (const SampleSale& s : planSales(o, terminal))
            EXPECT_TRUE(numbers.insert(s.saleNo).second) << s.saleNo << " twice";
    EXPECT_EQ(numbers.size(), 36u);

    // The small day still holds every kind of sale the transfer has to cope with.
    int voided = 0, exchange = 0, twoCards = 0, returns = 0, missing = 0, packs = 0, trail5c = 0;
    // These counts guard the other tests: without, say, a voided sale in the plan, comparisons of
    // voided rows would pass by finding nothing on either side. If a change of seed or size brings
    // one to 0, choose options that bring the case back.
    for (const SampleSale& s : planSales(o, 1)) {
        voided += s.voided;
        // An exchange counts only with a member and without a card, as it is paid in that member's
        // points.
        exchange += s.exchange && !s.member.empty() && s.cards == 0;
        twoCards += s.cards == 2;
        for (const SampleLine& l : s.lines) {
            returns += l.returned && l.qty < 0;
            missing += !l.product->inErp;
            packs += l.packQty > 1 && !l.product->packBarcode.empty();
            // The name is converted first because the byte 0x5C occurs inside a character only in
            // the database's encoding. In UTF-8 it can only be a backslash, so a search of the
            // unconverted name would miss the case.
            trail5c += qv::db::toDatabaseText(l.product->name).find('\x5C') != std::string::npos;
        }
    }
    for (int n : {voided, exchange, twoCards, returns, missing, packs, trail5c})
        EXPECT_GT(n, 0);
}

// One small store on the bed for the tests below, with its own file names so that it
// never meets the POS_LOC databases of other tests.
class SampleStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the suite, as creating databases is slow next to reading them. The process
        // id in the name keeps two test processes on one bed from using the same files.
        options_.bed = Bed::root();
        options_.password = Bed::password();
        options_.name = "sample-" + std::to_string(::getpid());
        options_.frontFile = options_.name;
        options_.terminals = 2;
        options_.sample = smallDay();
        store_ = new Store(createStore(options_));
    }
    static void TearDownTestSuite()
    {
        // store_ is still null when createStore threw, and then there is no list of databases to
        // drop. Each drop has its own try, so that one failure neither keeps the others from being
        // tried nor skips the delete below.
        if (store_) {
            std::vector<std::string> all = store_->fronts;
            all.push_back(store_->erp);
            all.push_back(store_->back);
            for (const std::string& database : all) {
                try {
                    qv::db::dropDatabase(database, "SYSDBA", Bed::password());
                } catch (...) {
                }
            }
        }
        delete store_;
        store_ = nullptr;
    }

    // Kept beside the store because the tests pass options_.sample to planSales again; changing it
    // after the setup would part the expected plan from the stored rows.
    static StoreOptions options_;
    static Store* store_;
};

StoreOptions SampleStoreTest::options_;
Store* SampleStoreTest::store_ = nullptr;

TEST_F(SampleStoreTest, PlacesTheDatabasesOnTheInstances)
{
    const std::string data1 = Bed::dataFolder(1) + "/" + options_.name;
    // The ERP and back databases share instance 1. Terminal n lies on instance n + 1 under the
    // address 127.0.0.(n + 1), so terminal 2 is fronts[1] on 127.0.0.3. Separate folders let the
    // fronts share one file name.
    EXPECT_EQ(store_->erp, "127.0.0.1:" + data1 + "-erp.fdb");
    EXPECT_EQ(store_->back, "127.0.0.1:" + data1 + "-back.fdb");
    ASSERT_EQ(store_->fronts.size(), 2u);
    EXPECT_EQ(store_->hosts, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(store_->fronts[1], "127.0.0.3:" + Bed::dataFolder(3) + "/" + options_.frontFile + ".fdb");
}

TEST_F(SampleStoreTest, FrontHoldsThePlannedSalesAsNew)
{
    // Terminals count from 1 and fronts from 0, so the plan of terminal 2 belongs to fronts[1].
    const std::vector<SampleSale> plan = planSales(options_.sample, 2);
    long voided = 0, cards = 0, returns = 0;
    for (const SampleSale& s : plan) {
        voided += s.voided;
        cards += s.cards;
        for (const SampleLine& l : s.lines)
            returns += l.returned;
    }
    Connection front = connect(store_->fronts[1]);
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MAIN"), 12);
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MAST"), 36);
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MAID"), voided);
    // A voided sale has its three lines in LOC_MASD as well, in addition to those in LOC_MAST, so
    // the 36 above already include them.
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MASD"), voided * 3);
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM CREDIT_CARD"), cards);
    // A null TRN_CODE marks a row as not yet collected. A filled one in a fresh store would make a
    // collection pass over the row.
    for (const char* table : {"LOC_MAIN", "LOC_MAST", "LOC_MAID", "LOC_MASD", "CREDIT_CARD"})
        EXPECT_EQ(count(front, std::string("SELECT COUNT(*) FROM ") + table + " WHERE TRN_CODE IS NOT NULL"), 0)
            << table;

    // Every voided sale is an ordinary sale too, with the same lines.
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MAID d WHERE NOT EXISTS (SELECT 1 FROM LOC_MAIN m "
                           "WHERE m.SAL_DATE = d.SAL_DATE AND m.SAL_NO = d.SAL_NO)"),
              0);
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MASD d WHERE NOT EXISTS (SELECT 1 FROM LOC_MAST m "
                           "WHERE m.SAL_DATE = d.SAL_DATE AND m.SAL_NO = d.SAL_NO AND m.ORD_NO = d.ORD_NO "
                           "AND m.PDC_NO = d.PDC_NO)"),
              0);

    // CHAR columns keep their blanks; the sale number says the terminal.
    EXPECT_EQ(dump(front, "SELECT FIRST 1 SAL_NO, MCH_NO FROM LOC_MAIN ORDER BY SAL_NO"),
              (std::vector<std::string>{"[2000001  ] [02 ] "}));

    // A Big5 name whose trail byte is 0x5C arrives byte for byte.
    const std::string name = qv::db::toDatabaseText("許氏咖啡");
    // Makes sure the example still contains the byte pair B3 5C; without it the comparison below
    // would pass and prove nothing about that trail byte.
    ASSERT_NE(name.find("\xB3\x5C"), std::string::npos);
    const auto names = front.select("SELECT DISTINCT CO_NAME FROM LOC_MAST WHERE PDC_NO = '4710011'").rows;
    // DISTINCT must leave one row: a second would mean that the same product's name was stored
    // with different bytes on some line.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0][0].toText(), name);

    // Returned items: SAL_CODE 退 and a negative quantity; the quote of a taste is kept.
    const auto returned = front.select("SELECT SAL_QTY FROM LOC_MAST WHERE SAL_CODE = ?",
                                       {qv::db::Value::text(qv::db::toDatabaseText("退"))});
    // The code is bound as a parameter in the database's encoding, so it is compared byte for byte
    // with what was stored. The count ties the rows to the planned returns before their signs are
    // looked at.
    EXPECT_EQ(static_cast<long>(returned.rows.size()), returns);
    for (const auto& row : returned.rows)
        EXPECT_EQ(row[0].toText().substr(0, 1), "-");
    // Inside an SQL literal two quotes stand for one, so '''' is a single quote character, and
    // CONTAINING finds it anywhere in the taste.
    EXPECT_GE(count(front, "SELECT COUNT(*) FROM LOC_MAST WHERE TASTE CONTAINING ''''"), 1);

    // Point exchange: a member's sale paid with as many points as it costs.
    EXPECT_GE(count(front, "SELECT COUNT(*) FROM LOC_MAIN WHERE USE_TYPE = '2'"), 1);
    // Counts the exceptions, so 0 is the good result. The line above makes sure there is an
    // exchange to check, as an empty table would give 0 too.
    EXPECT_EQ(count(front, "SELECT COUNT(*) FROM LOC_MAIN WHERE USE_TYPE = '2' AND (CST_NO IS NULL OR "
                           "CAST(U_POINT AS INTEGER) <> CAST(SAL_AMT AS INTEGER) OR CAST(CASH AS INTEGER) <> 0)"),
              0);

    // The sale paid with two cards: two slips with their own receipt and approval numbers.
    EXPECT_EQ(dump(front, "SELECT SAL_NO, COUNT(*), COUNT(DISTINCT RECEIPT_NO), COUNT(DISTINCT APPROVAL_NO) "
                          "FROM CREDIT_CARD GROUP BY SAL_NO HAVING COUNT(*) > 1"),
              (std::vector<std::string>{"[2000003] [2] [2] [2] "}));
}

TEST_F(SampleStoreTest, SameOptionsFillTheSameRows)
{
    qv::test::ScratchDatabase again(2, "sample-again");
    Connection twin = connect(again.database());
    // The schema has to come first, since fillFront inserts into its tables. The twin then gets
    // the rows of terminal 1, the one behind fronts[0].
    applySchema(twin, defaultSiteFolder() / "front.sql");
    fillFront(twin, options_.sample, 1);
    Connection front = connect(store_->fronts[0]);
    // SELECT * takes in every column, so a clock reading or an unseeded random value in a row
    // would show as a difference. The ORDER BY is needed because SQL promises no row order without
    // it.
    for (const char* sql : {"SELECT * FROM LOC_MAIN ORDER BY SAL_NO", "SELECT * FROM LOC_MAST ORDER BY SAL_NO, ORD_NO",
                            "SELECT * FROM LOC_MAID ORDER BY SAL_NO", "SELECT * FROM LOC_MASD ORDER BY SAL_NO, ORD_NO",
                            "SELECT * FROM CREDIT_CARD ORDER BY SAL_NO, RECEIPT_NO"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(dump(twin, sql), dump(front, sql));
    }
}

TEST_F(SampleStoreTest, ErpKnowsTheMachinesProductsPacksAndMembers)
{
    Connection erp = connect(store_->erp);
    EXPECT_EQ(dump(erp, "SELECT MCH_NO, MCH_IP, STOCK_ID FROM MCH_ITEM ORDER BY MCH_NO"),
              (std::vector<std::string>{"[01 ] [127.0.0.2] [W01] ", "[02 ] [127.0.0.3] [W02] "}));
    // The fallback product has a category, so rows of unknown products can be posted.
    EXPECT_EQ(count(erp, "SELECT COUNT(*) FROM PRODUCT WHERE PROD_ID = '2999' AND PD_ITEMID IS NOT NULL"), 1);

    for (int terminal : {1, 2}) {
        for (const SampleSale& s : planSales(options_.sample, terminal)) {
            if (!s.member.empty()) {
                EXPECT_EQ(count(erp, "SELECT COUNT(*) FROM MEMBER WHERE MEMBER_ID = '" + s.member + "'"), 1);
            }
            for (const SampleLine& l : s.lines) {
                SCOPED_TRACE(s.saleNo + " " + l.product->id);
                // The plan holds products the ERP does not know on purpose, and for those the
                // count must be 0. For the rest, exactly 1 also rules out a duplicate, and the
                // condition on PD_ITEMID rules out a product without a category.
                EXPECT_EQ(count(erp, "SELECT COUNT(*) FROM PRODUCT WHERE PROD_ID = '" + l.product->id +
                                         "' AND PD_ITEMID IS NOT NULL"),
                          l.product->inErp ? 1 : 0);
                // Only packs are looked up by their barcode. The single row expected is the pack
                // quantity as dump writes it: "[6] " for a pack of 6.
                if (l.packQty > 1) {
                    EXPECT_EQ(dump(erp, "SELECT PACK_QTY FROM PROD_SALE WHERE SAL_BARCODE = '" + l.barcode() + "'"),
                              (std::vector<std::string>{std::string("[").append(std::to_string(l.packQty)).append("] ")}));
                }
            }
        }
    }
}

TEST_F(SampleStoreTest, BackHoldsWhatOtherProgramsBring)
{
    Connection back = connect(store_->back);
    Connection erp = connect(store_->erp);
    // Both terminals are added up because they share one back database, while each has a front of
    // its own.
    long exchange = 0;
    for (int terminal : {1, 2})
        for (const SampleSale& s : planSales(options_.sample, terminal))
            exchange += s.exchange;
    EXPECT_EQ(count(back, "SELECT COUNT(*) FROM POS_MAIN_CHG"), exchange);
    EXPECT_EQ(count(back, "SELECT COUNT(*) FROM POS_MAST_CHG"), exchange * 3);
    for (const char* table : {"POS_MAIN", "POS_MAST", "POS_MAID", "POS_MASD"})
        EXPECT_EQ(count(back, std::string("SELECT COUNT(*) FROM ") + table), 0) << table; // collection fills these
    for (const char* table : {"POS_GIVE", "POS_DISROL", "POS_COST"}) {
        EXPECT_GT(count(back, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
        EXPECT_EQ(count(back, std::string("SELECT COUNT(*) FROM ") + table + " WHERE TRN_CODE IS NOT NULL"), 0);
    }
    EXPECT_EQ(count(back, "SELECT COUNT(*) FROM POS_MAIN_CHG WHERE TRAN_CODE IS NOT NULL"), 0);
    // Gift rows of one sale stay apart by SORD.
    EXPECT_GE(count(back, "SELECT COUNT(*) FROM (SELECT SAL_NO FROM POS_GIVE GROUP BY SAL_NO HAVING COUNT(*) > 1)"), 1);
    // Costs name products the ERP has, with a cost the cost stage writes (not 0).
    EXPECT_EQ(count(back, "SELECT COUNT(*) FROM POS_COST WHERE P_COST IS NULL OR P_COST = 0"), 0);
    // The products come from one database and are looked up in the other, so this takes a query
    // per product instead of a join.
    for (const auto& row : back.select("SELECT DISTINCT PROD_ID FROM POS_COST").rows)
        EXPECT_EQ(count(erp, "SELECT COUNT(*) FROM PRODUCT WHERE PROD_ID = '" + row[0].toText() + "'"), 1)
            << row[0].toText();
}

TEST_F(SampleStoreTest, RunStateCreatesTheTableOnceAndKeepsOneRow)
{
    Connection erp = connect(store_->erp);
    // Three calls on one database: creating the table again would throw, and inserting instead of
    // replacing would give dump a second line. REMARK stays null throughout.
    for (char state : {'0', '2', '1'}) {
        addRunState(erp, state);
        EXPECT_EQ(dump(erp, "SELECT STATE, REMARK FROM TRAN_STATE"),
                  (std::vector<std::string>{std::string("[").append(1, state).append("] <null> ")}));
    }
}

// Every creator of the run-state table (the agent's bootstrap, the sample store, a site's
// script) makes the same table: the sample store takes the agent's statement, and the site's
// script, written for isql, must describe the same columns and key.
TEST(RunStateTable, TheSiteScriptMakesTheAgentsTable)
{
    // Reads the layout from Firebird's system tables, one row per column in the order of their
    // positions. The inner count is 1 for a column of the primary key and 0 otherwise. TRIM
    // removes the padding of system names, and COALESCE turns the null flag of a nullable column
    // into 0.
    const std::string layout = "SELECT TRIM(RF.RDB$FIELD_NAME), F.RDB$FIELD_TYPE, F.RDB$CHARACTER_LENGTH, "
                               "COALESCE(RF.RDB$NULL_FLAG, 0), RF.RDB$FIELD_POSITION, "
                               "(SELECT COUNT(*) FROM RDB$RELATION_CONSTRAINTS RC JOIN RDB$INDEX_SEGMENTS S "
                               "ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME WHERE RC.RDB$RELATION_NAME = 'TRAN_STATE' "
                               "AND RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND S.RDB$FIELD_NAME = RF.RDB$FIELD_NAME) "
                               "FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
                               "WHERE RF.RDB$RELATION_NAME = 'TRAN_STATE' ORDER BY RF.RDB$FIELD_POSITION";
    qv::test::ScratchDatabase agents(1, "state-agent");
    qv::test::ScratchDatabase sites(1, "state-site");
    Connection a = agents.connect();
    a.execute(qv::db::runStateTableStatement());
    Connection s = sites.connect();
    applySchema(s, defaultSiteFolder() / "erp_state.sql");
    const auto described = dump(a, layout);
    // Two empty descriptions would be equal, so the comparison below means something only once the
    // agent's table is known to have its two columns.
    ASSERT_EQ(described.size(), 2u);
    EXPECT_EQ(dump(s, layout), described);
}
