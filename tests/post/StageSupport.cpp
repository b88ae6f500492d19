/*
 * Gives the posting-stage tests their scaffolding: statement observers on a store's two
 * connections, a harness that runs work and collects what it logged and threw, and helpers that
 * insert rows and read marks back. Work runs through diagnosed, which builds a posting context
 * from its own display and the store's clock and state; runOn and the stage overload adapt a whole
 * run or a single stage to that shape. A Statements object shares its recorded texts, triggers and
 * refused parts with the observers it installs, so it must outlive the statements sent on those
 * connections.
 */
#include "post/StageSupport.h"

#include "db/Error.h"
#include "post/SideRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace qv::test {

Statements::Statements(PostingStore& store)
{
    watch(store.dbs->SQLConnection1, "erp: ", refusedErp_);
    watch(store.dbs->SQLCon_POS, "back: ", refusedBack_);
}

void Statements::watch(db::Connection& c, const char* prefix, const std::string& refused)
{
    // The refused part is captured by reference, so a refuse call made after construction still
    // takes effect; the database name is copied once, here.
    c.setStatementObserver([this, prefix, &refused, database = c.database()](const std::string& sql) {
        // Recorded before anything can throw, so a refused statement still shows up in texts.
        texts.push_back(prefix + sql);
        // The exchange empties the action before it is called, so an action that sends a matching
        // statement on a watched connection does not start itself again.
        for (Trigger& t : triggers_)
            if (t.action && texts.back().find(t.part) != std::string::npos)
                std::exchange(t.action, nullptr)();
        // An empty part means nothing is refused; without that test it would be found in any text.
        // The match is on the bare SQL, while triggers match the prefixed text.
        if (!refused.empty() && sql.find(refused) != std::string::npos)
            throw db::DbError(database, 335544569, -104, "refused by the test", sql);
    });
}

// Each connection holds one refused part: a second call replaces the first, and an empty part ends
// the refusing.
void Statements::refuse(bool onErp, std::string part)
{
    (onErp ? refusedErp_ : refusedBack_) = std::move(part);
}

void Statements::before(std::string part, std::function<void()> action)
{
    triggers_.push_back({std::move(part), std::move(action)});
}

std::vector<std::string> Statements::starting(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& t : texts)
        if (t.rfind(prefix, 0) == 0)
            out.push_back(t);
    return out;
}

Diagnosed diagnosed(PostingStore& store, const std::function<void(const post::PostingContext&)>& work)
{
    base::NullView quiet;
    std::FILE* sink = std::tmpfile();
    base::Display loud(quiet, sink);
    Diagnosed out;
    testing::internal::CaptureStderr();
    try {
        work({loud, store.clock, store.state});
    } catch (const std::exception& e) {
        out.failure = e.what();
        if (out.failure.empty())
            out.failure = "(no text)";
    }
    // Reached after a caught exception too, so the capture ends and err holds what was written
    // before the failure.
    out.err = testing::internal::GetCapturedStderr();
    std::fclose(sink);
    for (const std::string& line : loud.log())
        out.log += line + "\n";
    return out;
}

Diagnosed diagnosed(PostingStore& store, const post::PostingRun::Stage& stage)
{
    // The statement objects are fetched inside the work, so an exception from fetching them also
    // lands in failure.
    return diagnosed(store, [&](const post::PostingContext& c) { stage(c, store.statements()); });
}

std::function<void(const post::PostingContext&)> runOn(PostingStore& store,
                                                       std::vector<post::PostingRun::Stage> afterCardLinkage)
{
    return [&store, stages = std::move(afterCardLinkage)](const post::PostingContext& c) {
        post::PostingRun(*store.dbs, c, stages).SpeedButton1Click();
    };
}

std::string padded(ErpTypes types, const std::string& text, std::size_t width)
{
    // The size test also keeps the unsigned subtraction from wrapping. Outside Site, "O1" at width
    // 4 gains two blanks.
    return types == ErpTypes::Site || text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string sortedList(std::vector<std::string> items)
{
    std::sort(items.begin(), items.end());
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : " ") + item;
    return out;
}

std::string frameLines(const std::string& time)
{
    std::string out = "連結就緒..\n" + time + "\n";
    for (int pass = 0; pass < 3; ++pass)
        out += "Connected Successful..!\n" + time + "\n";
    return out;
}

void openConnections(PostingStore& store)
{
    store.dbs->SQLCon_POS.open();
    store.dbs->SQLConnection1.open();
}

const SideStage kSideStages[3] = {
    {"CREDIT_CARD", post::postCardPayments, "RECEIPT_NO"},
    {"POS_GIVE", post::postGifts, "SORD"},
    {"POS_DISROL", post::postDiscountRolls, "SORD"},
};

void addSideRow(PostingStore& store, const SideStage& stage, const std::string& saleNo, int n, const Literals& values)
{
    const std::string number = std::to_string(n);
    // Compared as a std::string because == on two char pointers would compare addresses.
    if (std::string(stage.table) == "CREDIT_CARD") {
        // The open must come before the insert, since it creates CREDIT_CARD where the table is
        // missing.
        openConnections(store);
        insertRow(store.back, "CREDIT_CARD",
                  {{"SAL_DATE", "'113/03/15'"},
                   {"SAL_NO", quoted(saleNo)},
                   {"CARD_BANK", "'012'"},
                   {"MCH_NO", "'01'"},
                   {"INV_NO", "'AB12345678'"},
                   {"MAN_CODE", "'A101'"},
                   {"CLASS_NO", "'1'"},
                   {"TRANS_TYPE", "'01'"},
                   {"HOST_ID", "'03'"},
                   {"RECEIPT_NO", "'R0000" + number + "'"},
                   {"CARD_NO", "'4563000011112222'"},
                   {"CARD_EXPIRE_DATE", "'2612'"},
                   {"TRANS_AMOUNT", "'1200'"},
                   {"TRANS_DATE", "'240315'"},
                   {"TRANS_TIME", "'093000'"},
                   {"APPROVAL_NO", "'AP000" + number + "'"},
                   {"REBATE_POINT", "'0'"},
                   {"ECR_RESPONSE_CODE", "'0000'"},
                   {"ECR_TERMINAL_ID", "'T0000001'"},
                   {"REAL_AMOUNT", "'1200'"},
                   {"REBATE_AMOUNT", "'0'"},
                   {"ORDER_NO", "'O1'"},
                   {"RESERVE1", "''"},
                   {"RESERVE2", "NULL"}},
                  values);
        return;
    }
    insertRow(store.back, stage.table,
              {{"SAL_DATE", "'113/03/15'"},
               {"SAL_NO", quoted(saleNo)},
               {"MCH_NO", "'01'"},
               {"SORD", "'" + number + "'"},
               {"CLASS_NO", "'1'"},
               {"MAN_CODE", "'A101'"},
               {"SAL_AMT", "12.5"},
               {"QTY", "2"},
               {"PRICE", "6.25"}},
              values);
}

std::string sideMarks(PostingStore& store, const SideStage& stage)
{
    const std::string key = stage.rowKey;
    // Concatenating a null gives null, and LIST skips nulls, so without COALESCE an unmarked row
    // would vanish from the result. Sale A1 with SORD 1 marked Y and SORD 2 unmarked reads "A1/1:Y
    // A1/2:-".
    return store.backScalar("SELECT LIST(k, ' ') FROM (SELECT TRIM(SAL_NO) || '/' || COALESCE(TRIM(" + key +
                            "), '-') || ':' || COALESCE(TRIM(TRN_CODE), '-') AS k FROM " + stage.table +
                            " ORDER BY SAL_NO, " + key + ")");
}

void addCost(PostingStore& store, const std::string& saleNo, int ordNo, const std::string& pCost,
             const Literals& values)
{
    insertRow(store.back, "POS_COST",
              {{"SAL_DATE", "'113/03/15'"},
               {"SAL_NO", quoted(saleNo)},
               {"ORD_NO", std::to_string(ordNo)},
               {"PROD_ID", "'4710012'"},
               {"P_COST", pCost},
               {"U_PRICE", "30"},
               {"SAL_QTY", "2"}},
              values);
}

void addErpLine(PostingStore& store, const std::string& saleNo, const std::string& ordNo, const Literals& values)
{
    // The same day as the back rows' 113/03/15, whose year counts from 1911: 113 + 1911 = 2024.
    insertRow(store.erp, "POS_SUB",
              {{"SAL_DATE", "'2024/03/15'"},
               {"SAL_NO", quoted(saleNo)},
               {"ORD_NO", quoted(ordNo)},
               {"PROD_ID", "'4710012'"},
               {"STD_COST", "11"},
               {"AVG_COST", "12"}},
              values);
}

} // namespace qv::test
