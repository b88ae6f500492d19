/*
 * Turns a sample day into the rows a test expects to find, as text in columns. readInputs runs
 * first, once the store is filled, and gathers what the plan alone cannot tell: stocks, cards,
 * recorded costs and card slips. The three expected* functions then walk the Day's sales, start
 * each computed row with saleRow and fill in the rest from the sale and those Inputs. They share
 * no state and may be called in any order. The bound passed to Day::sales decides whether terminal
 * 3 takes part.
 */
#include "RunExpectation.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qv::test {

namespace {

// Drops trailing spaces only, so that a padded key read from the database equals the bare one used
// for lookups. The empty check comes first because back() must not be called on an empty string,
// which is how a string of nothing but spaces ends.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The two columns shared by the keys of the expected tables. The date is the fixed day in the
// ERP's form, not a value taken from the sale.
Row saleRow(const sample::SampleSale& s)
{
    return {{"SAL_DATE", kErpDay}, {"SAL_NO", s.saleNo}};
}

// Line number padded with zeros to three digits: 7 gives "007", 12 gives "012". This is the form
// of the sale lines; the cost rows use the plain number, so the two must not be swapped.
std::string ordNo(const sample::SampleLine& l)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03d", l.ordNo);
    return buf;
}

// The lines of a cost other programs recorded: those of ERP products, returns left out.
bool hasCost(const sample::SampleSale& s, const sample::SampleLine& l)
{
    // Voiding plays no part here, so a voided sale can still have cost rows. expectedLines and
    // expectedSideRecords both ask this function, which keeps the sale lines and the cost rows in
    // step.
    return s.costed && l.product->inErp && !l.returned;
}

// Which sales a table takes.
bool ordinary(const sample::SampleSale& s)
{
    return !s.voided;
}
bool voided(const sample::SampleSale& s)
{
    return s.voided;
}
// Independent of voided: an exchange sale that is not voided passes both this test and ordinary,
// and so appears in both sets of tables.
bool exchange(const sample::SampleSale& s)
{
    return s.exchange;
}

} // namespace

std::string Inputs::costOf(const sample::SampleSale& s, const sample::SampleLine& l) const
{
    auto it = costOfLine.find(s.saleNo + "|" + std::to_string(l.ordNo));
    if (it != costOfLine.end())
        return it->second;
    // ADD_FAILURE marks the test as failed but does not stop it, so a placeholder is returned and
    // the remaining rows are still built.
    ADD_FAILURE() << "the back database holds no cost of sale " << s.saleNo << " line " << l.ordNo;
    return "<none>";
}

Inputs readInputs(TerminalStore& store)
{
    Inputs in;
    qv::db::Connection erp = store.erp.connect();
    // Trimming matters because stockOf looks the machine up by its exact number with at(), which
    // throws if the key is absent.
    for (auto& r : qv::test::readRows(erp, "SELECT MCH_NO, STOCK_ID FROM MCH_ITEM"))
        in.stockOfMachine[trimmed(r["MCH_NO"])] = r["STOCK_ID"];
    // A null card arrives as the text "<null>" and is stored as empty, the same result cardOf
    // gives for a member it cannot find.
    for (auto& r : qv::test::readRows(erp, "SELECT MEMBER_ID, CARD_ID FROM MEMBER"))
        in.cardOfMember[r["MEMBER_ID"]] = r["CARD_ID"] == "<null>" ? "" : r["CARD_ID"];
    qv::db::Connection back = store.back.connect();
    for (auto& r : qv::test::readRows(back, "SELECT SAL_NO, ORD_NO, P_COST FROM POS_COST"))
        in.costOfLine[r["SAL_NO"] + "|" + r["ORD_NO"]] = r["P_COST"];
    for (int t = 1; t <= store.terminals; ++t) {
        qv::db::Connection front = store.front(t);
        for (auto& r : qv::test::readRows(front, "SELECT * FROM CREDIT_CARD")) {
            // The front's own date is overwritten with the ERP's form, since these rows are later
            // used unchanged as expected CREDIT_CARD rows.
            r["SAL_DATE"] = kErpDay;
            in.slips.push_back(std::move(r));
        }
    }
    return in;
}

// The sales headers and the member points: the ordinary and voided sales of the reachable
// terminals, the point-exchange sales (rows of other programs) of all three.
std::vector<Table> expectedHeaders(const Day& day, const Inputs& in)
{
    Table master{"POS_MASTER",
                 {"SAL_DATE", "SAL_NO"},
                 {"MCH_NO", "SAL_TIME", "MEMBER_ID", "STOCK_ID", "USE_TYPE", "CARD_ID"},
                 {"SAL_AMT", "REL_SAL", "CREDIT", "DISROL", "GIVE", "U_POINT"},
                 {}};
    // Terminals 1 and 2 only. Exchange sales that are not voided are included and told apart by
    // USE_TYPE "2".
    for (const auto* s : day.sales(2, ordinary)) {
        Row r = saleRow(*s);
        r["MCH_NO"] = sample::machineNo(s->terminal);
        r["SAL_TIME"] = s->time;
        r["MEMBER_ID"] = s->member;
        r["STOCK_ID"] = in.stockOf(*s);
        r["USE_TYPE"] = s->exchange ? "2" : "1";
        r["CARD_ID"] = in.cardOf(*s); // card linkage
        r["SAL_AMT"] = std::to_string(s->amount());
        r["REL_SAL"] = std::to_string(s->payable());
        // Any card on the sale puts the whole payable amount here; without one it is 0.
        r["CREDIT"] = std::to_string(s->cards > 0 ? s->payable() : 0);
        r["DISROL"] = std::to_string(s->rollValue());
        r["GIVE"] = std::to_string(s->giftValue());
        r["U_POINT"] = std::to_string(s->exchange ? s->amount() : 0);
        master.rows.push_back(std::move(r));
    }

    Table voidedMaster{
        "POS_MASTERD", {"SAL_DATE", "SAL_NO"}, {"MCH_NO", "SAL_TIME", "STOCK_ID"}, {"SAL_AMT", "REL_SAL"}, {}};
    for (const auto* s : day.sales(2, voided)) {
        Row r = saleRow(*s);
        r["MCH_NO"] = sample::machineNo(s->terminal);
        r["SAL_TIME"] = s->time;
        r["STOCK_ID"] = in.stockOf(*s);
        r["SAL_AMT"] = std::to_string(s->amount());
        r["REL_SAL"] = std::to_string(s->payable());
        voidedMaster.rows.push_back(std::move(r));
    }

    Table exchangeMaster{"POSCHANGE_MASTER",
                         {"SAL_DATE", "SAL_NO"},
                         {"MCH_NO", "MEMBER_ID", "STOCK_ID", "CARD_ID"},
                         {"SAL_AMT", "U_POINT"},
                         {}};
    Table points{
        "MEMPOINT_USED", {"SAL_DATE", "SAL_NO"}, {"MEMBER_ID", "CARD_ID", "CR_DATETIME"}, {"U_POINT", "SAL_AMT"}, {}};
    for (const auto* s : day.sales(3, exchange)) {
        Row r = saleRow(*s);
        r["MEMBER_ID"] = s->member;
        r["SAL_AMT"] = r["U_POINT"] = std::to_string(s->amount()); // the points spent
        // The copy is taken before CARD_ID is set, because the two tables differ there: the header
        // gets the member's card, the points row the member number itself.
        Row header = r;
        header["MCH_NO"] = sample::machineNo(s->terminal);
        header["STOCK_ID"] = in.stockOf(*s);
        header["CARD_ID"] = in.cardOf(*s);
        exchangeMaster.rows.push_back(std::move(header));
        r["CARD_ID"] = s->member; // the header's CST_NO
        // Day and time are joined with nothing between them.
        r["CR_DATETIME"] = kErpDay + s->time;
        points.rows.push_back(std::move(r));
    }
    return {std::move(master), std::move(voidedMaster), std::move(exchangeMaster), std::move(points)};
}

// The lines of those sales: a product the ERP lacks as the fallback product, a return with a
// negative quantity, and on the ordinary sales the costs that other programs recorded.
std::vector<Table> expectedLines(const Day& day, const Inputs& in)
{
    // The lists hold pointers into day.plans, so the Day must stay alive and unchanged while they
    // are walked.
    const std::pair<const char*, std::vector<const sample::SampleSale*>> tables[] = {
        {"POS_SUB", day.sales(2, ordinary)},
        {"POS_SUBD", day.sales(2, voided)},
        {"POSCHANGE_SUB", day.sales(3, exchange)}};
    std::vector<Table> out;
    for (const auto& [name, sales] : tables) {
        Table t{name,
                {"SAL_DATE", "SAL_NO", "ORD_NO"},
                {"PROD_ID", "PROD_ID2", "STOCK_ID"},
                {"SAL_QTY", "AMT", "STD_COST", "AVG_COST"},
                {}};
        // Only POS_SUB rows can get costs. A line of an exchange sale may thus carry them there
        // while its POSCHANGE_SUB row has no cost columns set.
        const bool costed = std::string(name) == "POS_SUB";
        for (const auto* s : sales)
            for (const auto& l : s->lines) {
                Row r = saleRow(*s);
                r["ORD_NO"] = ordNo(l);
                r["PROD_ID"] = l.product->inErp ? l.product->id : std::string(sample::fallbackProduct);
                r["PROD_ID2"] = l.product->id;
                r["STOCK_ID"] = in.stockOf(*s);
                r["SAL_QTY"] = std::to_string(l.qty);
                r["AMT"] = std::to_string(l.amount());
                if (costed && hasCost(*s, l))
                    r["STD_COST"] = r["AVG_COST"] = in.costOf(*s, l);
                t.rows.push_back(std::move(r));
            }
        out.push_back(std::move(t));
    }
    return out;
}

// The side records: the card slips of the reachable terminals, the gifts, discount rolls and
// costs (rows of other programs) of all three.
std::vector<Table> expectedSideRecords(const Day& day, const Inputs& in)
{
    Table cards{"CREDIT_CARD",
                {"SAL_DATE", "SAL_NO", "RECEIPT_NO", "APPROVAL_NO"},
                {"CARD_BANK",   "MCH_NO",        "INV_NO",       "MAN_CODE",          "CLASS_NO",
                 "TRANS_TYPE",  "HOST_ID",       "CARD_NO",      "CARD_EXPIRE_DATE",  "TRANS_AMOUNT",
                 "TRANS_DATE",  "TRANS_TIME",    "REBATE_POINT", "ECR_RESPONSE_CODE", "ECR_TERMINAL_ID",
                 "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",     "RESERVE1",          "RESERVE2"},
                {},
                in.slips};
    Table gifts{"POS_GIVE", {"SAL_DATE", "SAL_NO", "SORD"}, {"MCH_NO"}, {"SAL_AMT", "QTY", "PRICE"}, {}};
    Table rolls{"POS_DISROL", {"SAL_DATE", "SAL_NO", "SORD"}, {}, {"SAL_AMT", "QTY", "PRICE"}, {}};
    Table costs{
        "POS_COST", {"SAL_DATE", "SAL_NO", "ORD_NO"}, {"PROD_ID", "TRN_CODE"}, {"P_COST", "U_PRICE", "SAL_QTY"}, {}};
    for (const auto& plan : day.plans) {
        // Declared inside the loop over plans so that it starts afresh for each terminal.
        bool firstGift = true; // the first gift sale of a terminal has two gifts
        for (const auto& s : plan) {
            // Without a gift the loop does not run. If the second and fifth sales of a plan have
            // gifts, the second yields SORD 1 and 2, the fifth only SORD 1.
            for (int sord = 1; s.gift && sord <= (firstGift ? 2 : 1); ++sord) {
                Row r = saleRow(s);
                r["SORD"] = std::to_string(sord);
                r["MCH_NO"] = sample::machineNo(s.terminal);
                r["SAL_AMT"] = std::to_string(s.amount());
                r["QTY"] = "1";
                r["PRICE"] = std::to_string(s.giftValue());
                gifts.rows.push_back(std::move(r));
            }
            // Must follow the loop, whose condition reads the flag on each pass. It stays true
            // through sales without a gift and turns false after the first with one.
            firstGift = firstGift && !s.gift;
            if (s.discountRoll) {
                Row r = saleRow(s);
                r["SORD"] = "1";
                // Unlike a gift row, where SAL_AMT is the amount of the sale, here both columns
                // hold the value of the roll.
                r["SAL_AMT"] = r["PRICE"] = std::to_string(s.rollValue());
                r["QTY"] = "1";
                rolls.rows.push_back(std::move(r));
            }
            for (const auto& l : s.lines) {
                if (!hasCost(s, l))
                    continue;
                Row r = saleRow(s);
                r["ORD_NO"] = std::to_string(l.ordNo);
                r["PROD_ID"] = l.product->id;
                r["P_COST"] = in.costOf(s, l);
                r["U_PRICE"] = std::to_string(l.unitPrice);
                r["SAL_QTY"] = std::to_string(l.qty);
                r["TRN_CODE"] = "Y"; // applied onto the sale lines
                costs.rows.push_back(std::move(r));
            }
        }
    }
    return {std::move(cards), std::move(gifts), std::move(rolls), std::move(costs)};
}

} // namespace qv::test
