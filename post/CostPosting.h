#pragma once

#include "post/PostingContext.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <string>

namespace qv::post {

// The statement objects of the cost stage.
struct CostStatements {
    db::Connection& back;  // where a back row's mark is set back
    db::Connection& erp;   // the costs onto the sale lines, the marks of ERP rows held back
    db::Query& backMarks;  // the back rows' TRN_CODE
    db::RowSet& backCosts; // the marked back rows
    db::RowSet& erpCosts;  // the ERP rows of a back row's key
    db::RowSet& waiting;   // the waiting ERP rows
    db::Query& erpUpdates; // the done marking of the ERP rows
};

// The unit costs of sale lines, kept apart from the lines in POS_COST of both databases.
// A cost row's key is SAL_DATE, SAL_NO, ORD_NO. Back marks: anything but 'True' is new,
// 'Wait' while the stage runs, 'True' when posted; ERP marks: 'W' waiting to be written
// onto the sale lines, 'H' held back (it could not be written onto them), 'Y' written.
//
// Appends "POS_COST Tran ...!" and works in two parts.
// A: marks every back row not posted 'Wait' and takes the marked rows one by one. Each row
// is looked up in the ERP table by its key (the date converted to the Gregorian form, each
// part bound as the write binds it; a key with a null or an empty part matched null-safely);
// a row whose P_COST is the number 0 or NULL is left alone, every other one edits the first
// ERP row found or appends one, with the back values and the mark 'W'.
// B: writes the cost of every ERP row marked 'H', then of every one marked 'W', onto the ERP
// sale lines of POS_SUB with the same date, number and product and the same line number
// read as an integer (003 is 3), as AVG_COST and STD_COST (a cost that is not a number
// writes 0, a NULL cost nothing). An 'H' row so written is marked 'Y' by its key; then
// "update POS_COST set TRN_CODE = 'Y' where trn_code = 'W' " marks the 'W' rows, the back
// 'Wait' rows with a cost other than 0 are marked 'True', and ProgressBar1 goes to 0. A cost
// whose sale line is not there yet writes nothing and is marked all the same;
// requeueSaleCosts brings it back when the line is written.
//
// A back row that cannot be moved (a date that does not convert, a key value the ERP
// database cannot convert or fit, a row the ERP database refuses) is reported
// ("POS_COST:<SAL_DATE>:<SAL_NO> 轉ERP失敗..!", the detail on standard error), counted held
// back, and its back mark is set back to NULL, so that the next run posts it again. An ERP
// row whose line statement cannot be made or fails on its values (an ORD_NO that is empty,
// null or not a number) is reported the same way with its ERP values, counted held back
// and set from 'W' to 'H' by its own key (one statement each, so that no statement grows
// with the rows held): every run reports it until it is mended. A back row with the cost 0
// or NULL keeps 'Wait' for good.
//
// Any other failure (a statement, a cursor, a missing table or column, a lost connection)
// throws and ends the run: after one in part A the back rows keep 'Wait', after one in part B
// the ERP rows keep 'W' or 'H', and the next run does their work again. A lock the lock
// time-out did not resolve (db::LockConflict) throws the same way at the first statement
// that met it.
void postCosts(const PostingContext& c, const CostStatements& s);

// Whether a back P_COST counts as no cost, so that its row is never copied and keeps 'Wait':
// NULL, the number 0, or a text that reads as the number 0.
bool isNoCost(const db::Value& cost);

// Sets the ERP cost rows of one sale back to 'W', so that the cost stage of the same run
// writes their costs onto the sale's lines again. Writing a sale's lines gives them the
// product's costs, so call this whenever the lines of a sale are written (first posting,
// re-post, retried header). saleDate is Gregorian, saleNo as the lines carry it. Throws what
// the ERP database reports.
void requeueSaleCosts(db::Connection& erp, const std::string& saleDate, const std::string& saleNo);

} // namespace qv::post
