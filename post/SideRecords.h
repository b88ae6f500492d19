#pragma once

#include "post/PostingContext.h"

namespace qv::post {

// The side records of sales, copied from the back database into the ERP database, one
// stage per table: card slips (CREDIT_CARD), gifts (POS_GIVE) and discount rolls
// (POS_DISROL). Each table has the same name and the copied columns in both databases; the
// back mark TRN_CODE is anything but 'Y' for new, 'W' while the stage runs, 'Y' when posted.
// The ERP rows' TRN_CODE is never written.
//
// Each stage appends "<table> Tran ...!", marks every back row not posted 'W' (rows an
// earlier run left at 'W' among them) and takes the marked rows one by one: it looks up the
// ERP row with the same key (the sale's date converted to the Gregorian form, its number,
// and for a slip its RECEIPT_NO and APPROVAL_NO, empty and null alike, for a gift or a roll
// its SORD), edits the first one found or appends one, and copies the columns: slips as
// text, gifts and rolls as typed values (NULL stays NULL). Posting a row again therefore
// updates its ERP row and adds none. At the end it marks the 'W' rows 'Y'.
//
// A row the ERP database refuses is reported ("<table>:<SAL_DATE>:<SAL_NO> 轉ERP失敗..!",
// the database's message on standard error) and its back mark is set back to NULL, so that
// the next run posts it again.
//
// Any other failure (a statement, a cursor, a table or column missing in either database, a
// date that does not convert) throws and ends the run: the stage's back rows keep 'W' and the
// ERP rows written stay; the next run writes them again over the same keys.
void postCardPayments(const PostingContext& c);
void postGifts(const PostingContext& c);
void postDiscountRolls(const PostingContext& c);

} // namespace qv::post
