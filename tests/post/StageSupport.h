#pragma once

// What the tests of the stages after card linkage share: watching the statements of a
// store's connections, a display that writes failure details to standard error, and back
// rows of the side-record and cost tables.

#include "post/PostingStore.h"

#include <functional>
#include <string>
#include <vector>

namespace qv::test {

// Watches the statements of the ERP and back connections of store.dbs as it is when made:
// records every text in order, prefixed "erp: " or "back: ", makes a statement whose text
// contains a refused part fail as a refusing database would, and can do something of its own
// just before a statement is sent (another session changing a row meanwhile).
class Statements {
public:
    explicit Statements(PostingStore& store);
    Statements(const Statements&) = delete;
    Statements& operator=(const Statements&) = delete;

    void refuse(bool onErp, std::string part);
    // Runs action once, just before the first statement whose recorded text (with its prefix)
    // contains part.
    void before(std::string part, std::function<void()> action);
    // The recorded texts that start with prefix ("erp: SELECT").
    std::vector<std::string> starting(const std::string& prefix) const;

    std::vector<std::string> texts;

private:
    void watch(db::Connection& c, const char* prefix, const std::string& refused);

    struct Trigger {
        std::string part;
        std::function<void()> action;
    };
    std::string refusedErp_, refusedBack_;
    std::vector<Trigger> triggers_;
};

// What a piece of work logged and wrote to standard error, with a display of its own that
// writes failure details there; and the failure that left it, if any.
struct Diagnosed {
    std::string log; // one line each followed by "\n"
    std::string err;
    std::string failure; // what() of the exception that left the work, empty when none
};
Diagnosed diagnosed(PostingStore& store, const std::function<void(const post::PostingContext&)>& work);
// The same for a stage, on the store's statement objects.
Diagnosed diagnosed(PostingStore& store, const post::PostingRun::Stage& stage);
// A posting run on the store's objects with the display it is given, for diagnosed.
std::function<void(const post::PostingContext&)> runOn(PostingStore& store,
                                                       std::vector<post::PostingRun::Stage> afterCardLinkage = {});

// A text key as the ERP database of the given types returns it: as written, or blank padded
// to the width of its CHAR column.
std::string padded(ErpTypes types, const std::string& text, std::size_t width);

// The items sorted and joined with single blanks.
std::string sortedList(std::vector<std::string> items);

// The log lines of a posting run up to card linkage, with the time of day the clock gives,
// when the sales passes find nothing.
std::string frameLines(const std::string& time);
// The lines of the stages after card linkage when they find nothing to report.
inline constexpr const char* kLaterStageLines =
    "CREDIT_CARD Tran ...!\nPOS_GIVE Tran ...!\nPOS_DISROL Tran ...!\nPOS_COST Tran ...!\n";

// Opens both connections as a posting run does (the schema bootstrap creates CREDIT_CARD
// where it is missing).
void openConnections(PostingStore& store);

// A side-record stage and its table.
struct SideStage {
    const char* table;
    void (*post)(const post::PostingContext&, const post::SideRecordStatements&);
    const char* rowKey; // the key column beyond the sale: RECEIPT_NO or SORD

    // The stage on the store's statement objects.
    std::function<void(const post::PostingContext&)> on(PostingStore& store) const
    {
        return [run = post, &store](const post::PostingContext& c) { run(c, store.statements().sideRecords); };
    }
};
extern const SideStage kSideStages[3];

// Back row n of a sale dated 113/03/15: a card slip with RECEIPT_NO R0000n and APPROVAL_NO
// AP000n, or a gift or a roll with SORD n (MCH_NO 01, CLASS_NO 1, MAN_CODE A101, SAL_AMT
// 12.5, QTY 2, PRICE 6.25). values override or add columns.
void addSideRow(PostingStore& store, const SideStage& stage, const std::string& saleNo, int n,
                const Literals& values = {});

// The back marks of a side table: "<SAL_NO>/<row key>:<TRN_CODE>" in key order, blank
// separated, "-" for null.
std::string sideMarks(PostingStore& store, const SideStage& stage);

// A back cost row dated 113/03/15 of product 4710012 (U_PRICE 30, SAL_QTY 2); pCost is a
// literal.
void addCost(PostingStore& store, const std::string& saleNo, int ordNo, const std::string& pCost,
             const Literals& values = {});
// An ERP sale line dated 2024/03/15 of product 4710012 with STD_COST 11 and AVG_COST 12.
void addErpLine(PostingStore& store, const std::string& saleNo, const std::string& ordNo, const Literals& values = {});

} // namespace qv::test
