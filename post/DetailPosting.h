#pragma once

#include "post/FieldReading.h"
#include "post/PostingContext.h"
#include "post/SalesPass.h"

#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <string>

namespace qv::post {

// The statement objects the lines of a sale are posted with.
struct DetailStatements {
    db::Connection& erp; // the delete of the sale's target lines, its costs set back to waiting
    db::RowSet& lines;   // the sale's source lines
    db::RowSet& product; // a line's product look-ups
    db::Query& pack;     // a line's pack
    db::RowSet& written; // the target line being appended
};

// Replaces the sale's lines in the pass's target detail table (ERP) by its lines of the
// source detail table (back): deletes every target line of the sale, then writes one target
// line per source line, with the product resolved through PRODUCT (or the fallback product
// code, ProductResolution.h), its category, costs and quantity. The quantity keeps its
// fraction where the target SAL_QTY is among targetColumns (1.5, -1.5 for a returned item);
// else it is the whole number (1.5 gives 0, -0 for a returned item). Drives ProgressBar2 and
// appends the lines' report lines.
//
// saleNo is the sale's current number: on entry the one the sale's target lines are deleted
// and its source lines read by (sale.saleNo as a rule). As each line is written it becomes
// that line's SAL_NO, untrimmed, and the statements and report lines after it take that
// value; on return or throw it holds the number of the last line read, which the caller's
// later statements and report lines of the same sale take.
//
// A line whose product has no category is reported and not written. A line that fails is
// reported ("_detail error!") and the next line follows. Returns false when a line was not
// written because of the ERP database (it refused the row, or a statement failed there), so
// that the sale is posted again by a later run; lines left out for their own values (a
// null ORD_NO or AMT, a pack of no units, a missing category) do not count.
//
// In the ordinary-sales pass, once the lines are written, the sale's ERP cost rows are set
// back to waiting (requeueSaleCosts), so that the run's cost stage writes them onto the new
// lines. When that fails, "<sale date><sale no> 成本重新套用失敗..!" is appended (the
// current sale number) and the sale is not failed for it.
//
// Throws (a failure of the whole header) when the delete, reading the source lines, a
// product look-up or the fallback product's category fails; lines written before stay.
// Throws db::LockConflict from any statement, a line's or the costs' among them, that met a
// lock the lock time-out did not resolve: the sale's remaining lines would wait in turn.
bool postDetails(const PostingContext& c, const DetailStatements& s, const SalesPass& pass,
                 const FractionColumns& targetColumns, const Sale& sale, std::string& saleNo);

} // namespace qv::post
