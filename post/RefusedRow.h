#pragma once

#include "post/PostingContext.h"

#include "db/Connection.h"
#include "db/Error.h"
#include "db/RowSet.h"

#include <functional>
#include <string>
#include <vector>

namespace qv::post {

// The SQL condition that finds a key value as it was read: "NAME = 'value'", or
// "NAME IS NULL" for a null value.
std::string keyMatch(const char* name, const db::Value& value);

// True for a key part that a plain "NAME = value" look-up cannot find as written: NULL, or an
// empty text (which a column that is not text stores as NULL).
bool nullOrEmpty(const db::Value& v);

// True when a statement failed on the values it was given rather than on itself: a value
// that does not convert to its column's type, or is out of its range or too long for it
// (SQLCODE -413 and -802, and -303 where the value was bound to a parameter). A lost
// connection or a lock conflict is never one.
bool isValueFailure(const db::DbError& e);

// The current row of a back row set, as a stage takes it: the back connection it was read
// through, its table, the columns that find it again (matched as read, NULL equal to NULL)
// and the mark the stage gave it ('W' or 'Wait').
struct BackRow {
    db::Connection& database;
    const char* table;
    const db::RowSet& rows;
    std::vector<const char*> key;
    const char* running;
};

// Reports a row that could not be moved and counts it held back: appends
// "<table>:<SAL_DATE>:<SAL_NO> 轉ERP失敗..!" with the values of the current row of `rows` as
// read, and writes "<table>:<SAL_DATE>:<SAL_NO>: " and `reason` to standard error (a value
// the database quotes from the row left out). Changes no mark.
void reportRefused(const PostingContext& c, const char* table, const db::RowSet& rows, const std::string& reason);

// A back row that could not be posted, reported (reportRefused) and left for the next run:
// its TRN_CODE goes back from its running mark to NULL, the row found by its key as read.
// When the reset changes no row (the row was changed or removed meanwhile, so the stage's
// done marking takes it), "<table>:<SAL_DATE>:<SAL_NO> 標記重設無資料..!" follows and the
// statement goes to standard error. Throws what the back database reports.
void holdBackRefused(const PostingContext& c, const BackRow& row, const std::string& reason);

// Runs `work` for the current back row. When the row's own values make it fail (a date
// that does not convert, isValueFailure), the row is held back (holdBackRefused) and the
// result is false; `work` must then have left nothing pending. Any other failure throws.
bool heldBackOnFailure(const PostingContext& c, const BackRow& row, const std::function<void()>& work);

// Posts the row being edited or appended in `erp` and applies it. Counts it posted, or, when
// the ERP database refuses it, holds the back row back (holdBackRefused). `erp` is left
// closed after a refusal.
void applyOrHoldBack(const PostingContext& c, db::RowSet& erp, const BackRow& row);

} // namespace qv::post
