#pragma once

#include "base/Display.h"
#include "collect/Tables.h"
#include "db/Databases.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::collect {

// The conditions that find one form of a key as read, one per key column
// ("SAL_NO IS NOT DISTINCT FROM '12'", "SAL_DATE IS NULL", "COALESCE(RECEIPT_NO, '') =''").
using KeyForm = std::vector<std::string>;

// What the stages of one terminal's collection share: the front and back connections with
// their statement objects, the log, the terminal failure flag that a stage failing as a
// whole sets, and what the done marking of each pass needs.
struct StageContext {
    db::Databases& dbs;
    base::Display& display;
    bool failed = false;
    long copied = 0;   // rows written into the back database
    long heldBack = 0; // front rows the back database did not take: reported, left '*'
    // Per front table, each form of every key a stage of this terminal held back: the done
    // marking leaves their rows '*'.
    std::map<std::string, std::vector<KeyForm>> heldBackKeys{};
    // Card keys held back by an earlier card stage of this terminal: later card stages leave
    // their rows as they are, so a run tries and reports each of them once.
    std::set<std::vector<std::string>> cardKeysHeldBack{};
};

// Copies the new and taken ('*') header rows of front table F into back table B. The back
// rows of a sale are deleted once per stage run, before its first front row is copied
// (the second pass also deletes the sale from POS_MAIN and POS_MAST); its first row is
// inserted when the look-up then finds none, every further row of the sale in the same run
// is inserted beside the rows just written.
//
// A row the back database does not take (a database error while deleting, looking up or
// inserting it, or the insert refused) fails alone: it is reported ("Timer2..." and the row's
// failure line), counted in heldBack, and its key is not marked done, so all its rows stay
// '*' and the next run copies them again; when the delete of a key fails, every row of that
// key is held back so. Any other failure (a lost connection, the front table unreadable, a
// column missing) ends the stage at that row, sets the failure flag and logs. Nothing
// escapes. Records the forms of the keys it held back in heldBackKeys[F].
void headerStage(StageContext& context, Pass pass, const std::string& front, const std::string& back);

// The same for detail rows, keyed by sale and ORD_NO.
void detailStage(StageContext& context, const std::string& front, const std::string& back);

// The same for the card rows of the front CREDIT_CARD into the back CREDIT_CARD. A card
// row is keyed by its sale and its slip (RECEIPT_NO, APPROVAL_NO, empty and null alike), so
// every slip of a sale paid with several cards is kept, and copying a slip again replaces
// it. Keys in cardKeysHeldBack are passed over; the keys this stage holds back join them.
void cardStage(StageContext& context);

// Turns 'Y' the '*' rows of a front table, except those of the keys held back
// (heldBackKeys[front], each form found null-safely as read): with one agent at the store,
// exactly the rows its stages copied, found in one pass over the table. Throws on failure:
// the rows stay '*' and the next run copies them again.
void markDone(StageContext& context, const std::string& front);
void markCardsDone(StageContext& context);

// A header number column's text as a number: blanks around accepted (and, when trimmed,
// blanks and control characters stripped first); empty text or text that is not a number
// gives 0.
double headerNumber(const std::string& text, bool trimmed);

} // namespace qv::collect
