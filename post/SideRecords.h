#pragma once

#include "post/PostingContext.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <vector>

namespace qv::post {

// The statement objects of the side-record stages.
struct SideRecordStatements {
    db::Connection& back; // where a row's mark is set back
    db::Query& marks;     // the back rows' TRN_CODE
    db::RowSet& backRows; // the marked back rows
    db::RowSet& erpRows;  // the ERP row of a back row's key
};

// One side-record table: what its stage copies and how it finds a row again.
struct SideTable {
    enum class Copy { Text, Typed };

    const char* table;
    // The columns copied after SAL_DATE, in the order they are set.
    std::vector<const char*> columns;
    // Slips as field text (null as the empty text), gifts and rolls as typed values.
    Copy copy;
    // The columns beyond SAL_DATE whose values, as written, find the ERP row of a back row;
    // the back row is found again by the same columns as read.
    std::vector<const char*> rowKey;
    // The look-up by SAL_DATE, SAL_NO and this fragment before the SORD, for keys without a
    // null or an empty part; nullptr when the stage always looks up null-safely.
    const char* sordFragment;
};

// The side-record tables in the order the run posts them: CREDIT_CARD, POS_GIVE, POS_DISROL.
const std::vector<SideTable>& sideTables();

// The side records of sales, copied from the back database into the ERP database, one
// stage per table: card slips (CREDIT_CARD), gifts (POS_GIVE) and discount rolls
// (POS_DISROL). Each table has the same name and the copied columns in both databases; the
// back mark TRN_CODE is anything but 'Y' for new, 'W' while the stage runs, 'Y' when posted.
// The ERP rows' TRN_CODE is never written.
//
// Each stage appends "<table> Tran ...!", marks every back row not posted 'W' (rows an
// earlier run left at 'W' among them) and takes the marked rows one by one: it looks up the
// ERP row that holds what writing the back row stores under its key (the sale's date
// converted to the Gregorian form and, for a slip, every copied column; for a gift or a roll
// SAL_NO and SORD), each part compared as the write binds it and NULL equal to NULL. It
// edits the first row found or appends one, and copies the columns: slips as text, gifts and
// rolls as typed values (NULL stays NULL). Posting a row again therefore updates its ERP row
// and adds none; two slips of a sale that differ in any column are two ERP rows, two alike in
// every column one. At the end it marks the 'W' rows 'Y'.
//
// A row that cannot be moved fails alone: a date that does not convert, a value the ERP
// database cannot convert or fit in the look-up, or a row the ERP database refuses. It is
// reported ("<table>:<SAL_DATE>:<SAL_NO> 轉ERP失敗..!", the detail on standard error),
// counted held back, and its back mark is set back to NULL (the row found by its key as
// read: for a slip every copied column), so that the next run tries it again; a reset that
// finds no row adds "<table>:<SAL_DATE>:<SAL_NO> 標記重設無資料..!".
//
// Any other failure (a statement, a cursor, a table or column missing in either database, a
// lost connection) throws and ends the run: the stage's back rows keep 'W' and the ERP rows
// written stay; the next run writes them again over the same keys.
void postCardPayments(const PostingContext& c, const SideRecordStatements& s);
void postGifts(const PostingContext& c, const SideRecordStatements& s);
void postDiscountRolls(const PostingContext& c, const SideRecordStatements& s);

} // namespace qv::post
