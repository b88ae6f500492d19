#pragma once

#include "base/Display.h"
#include "collect/Tables.h"
#include "db/Databases.h"

#include <string>

namespace qv::collect {

// What the stages of one terminal's collection share: the front and back connections with
// their statement objects, the log, and the terminal failure flag that any failing stage
// sets.
struct StageContext {
    db::Databases& dbs;
    base::Display& display;
    bool failed = false;
    long copied = 0; // rows written into the back database
};

// Copies the new and taken ('*') header rows of front table F into back table B: each
// sale's back rows are deleted first, then the row is inserted when the look-up finds
// none. The second pass also deletes the sale from POS_MAIN and POS_MAST. A failure ends
// the stage at that row, sets the failure flag and logs; nothing escapes.
void headerStage(StageContext& context, Pass pass, const std::string& front, const std::string& back);

// The same for detail rows, keyed by sale and ORD_NO.
void detailStage(StageContext& context, const std::string& front, const std::string& back);

// Copies the new and taken card rows of the front CREDIT_CARD into the back CREDIT_CARD.
// A card row is keyed by its sale and its slip (RECEIPT_NO, APPROVAL_NO), so every slip of
// a sale paid with several cards is kept, and copying a slip again replaces it.
void cardStage(StageContext& context);

// Turns the '*' marks of a front table into 'Y'. Throws on failure.
void markDone(StageContext& context, const std::string& front);
void markCardsDone(StageContext& context);

// A header number column's text as a number: blanks around accepted (and, when trimmed,
// blanks and control characters stripped first); empty text or text that is not a number
// gives 0.
double headerNumber(const std::string& text, bool trimmed);

} // namespace qv::collect
