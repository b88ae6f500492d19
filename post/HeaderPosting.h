#pragma once

#include "post/DetailPosting.h"
#include "post/PostingContext.h"
#include "post/SalesPass.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <string>
#include <vector>

namespace qv::post {

// The statement objects of a sales pass's header side, and those its headers' lines are
// posted with.
struct HeaderStatements {
    db::Connection& back;   // named when setting a mark back changes no row
    db::Connection& erp;    // the target header's delete and insert, the target tables' columns
    db::Query& marks;       // the source headers' TRAN_CODE
    db::RowSet& headers;    // the marked source headers
    db::Query& salesOrders; // the sales-order check
    db::RowSet& machine;    // the header's machine
    db::RowSet& posted;     // the target header of the sale, when it was posted before
    DetailStatements details;
};

// The header side of one sales pass: marking, posting the marked headers (each with its
// lines, DetailPosting.h) and done marking. Source headers carry the mark TRAN_CODE: any
// value but 'True' is new, 'Wait' is taken by the running pass, 'True' is done.

// Marks every header of the pass's source table that is not done 'Wait', also those an
// earlier run left at 'Wait'. Throws what the back database reports.
void markHeaders(const HeaderStatements& s, const SalesPass& pass);

// Posts every header marked 'Wait', in the order the back database returns them, and
// drives ProgressBar1. A sale already turned into a sales order is reported and skipped.
// Every other header is written into the target header table (replacing an earlier copy of
// the sale) with its lines; in the voided pass the sale then leaves POS_MASTER and POS_SUB.
// DIS_PRICE and IC_AMT keep their fraction where the target column takes one (learnt from
// the target tables at the pass's first posted header), else they are written as whole
// numbers (12.5 gives 0); the lines' quantities likewise (DetailPosting.h).
//
// A header that fails (unreadable date or number, unknown machine, a failed statement, the
// delete of its earlier ERP header among them, which leaves the header uninserted, a line
// the ERP database did not store) or whose header row could not be inserted is reported by
// its line and its mark is set back to null, so that the next run posts it again; every
// other header keeps 'Wait' for the done marking. When setting the mark back changes no row
// (the back header changed or went meanwhile), "<source table>:<SAL_DATE>:<SAL_NO>
// 標記重設無資料..!" follows, the values as read.
//
// The sales-order check belongs to its header: when it fails (an ERP whose POSTOSALE cannot
// compare the sale's date, for one), the header fails as above. A date that names no day of
// the calendar (113/13/45) does not convert and fails its header alone.
//
// Throws db::LockConflict at the first statement that met a lock the lock time-out did not
// resolve, so that the pass waits once, not once per header: that header and those not yet
// reached keep 'Wait' (the caller must then leave the done marking out), and the next run
// posts them. Throws, ending the run, when reading the marked headers or setting a mark back
// fails, and when a connection is lost while a header is posted (db::ConnectionLost, so that
// a server that stopped answering is not waited for again at every header); that header and
// those not yet posted keep 'Wait'.
void postMarkedHeaders(const PostingContext& c, const HeaderStatements& s, const SalesPass& pass);

// The lines of a header's sales-order check on POSTOSALE, for the sale's date as posted and
// its trimmed number. A first row whose SAL_NO is not null means the sale was turned into a
// sales order, and the pass leaves it. The point-exchange pass asks for a date no sale has.
std::vector<std::string> salesOrderCheck(const SalesPass& pass, const std::string& saleDate,
                                         const std::string& saleNo);

// Marks the pass's 'Wait' headers 'True'. Throws what the back database reports.
void markHeadersDone(const HeaderStatements& s, const SalesPass& pass);

} // namespace qv::post
