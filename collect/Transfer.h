#pragma once

#include "base/Display.h"
#include "collect/Tables.h"
#include "db/Connection.h"
#include "db/Query.h"
#include "db/RowSet.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qv::db {
class Databases;
}

namespace qv::collect {

// The statement objects of the copy stages, by what each holds.
struct CopyStatements {
    db::Query& frontMarks;  // the front rows' transfer marks
    db::RowSet& frontRows;  // the front rows a stage marked, read a row at a time
    db::Query& backDeletes; // the deletes of a key's earlier copies
    db::RowSet& backRows;   // a key's back rows, where a copy is appended
};

// The statement objects of the done marking of a front table.
struct DoneMarkingStatements {
    db::Connection& front; // where a held row is set back to new, found by its row key
    db::Query& marks;      // the marking statement
    db::RowSet& rows;      // the table's '*' rows with their row keys
};

// The statement objects of one collection, stage by stage. All of them belong to the
// agent's db::Databases and outlive the collection; the cycle builds this from them.
struct CollectionStatements {
    explicit CollectionStatements(db::Databases& dbs);

    CopyStatements copy;
    DoneMarkingStatements doneMarking;
};

// The keys of a front table that a stage of one terminal held back, and the columns that
// key its rows. A key's values are as the back compares them: trailing blanks do not count.
struct HeldKeys {
    std::vector<const char*> columns;
    std::set<std::vector<std::string>> keys;
};

// A key's values, as the back compares them, hashed. Equal keys hash alike; keys that hash
// alike may differ.
using KeyHash = std::uint64_t (*)(const std::vector<std::string>& key);
std::uint64_t keyHash(const std::vector<std::string>& key);

// What the stages of one terminal's collection share: the log, the terminal failure flag
// that a stage failing as a whole sets, and what the done marking of each pass needs.
struct StageContext {
    base::Display& display;
    bool failed = false;
    // A stage met a lock (a lock conflict on its front or back table): it ended, the
    // terminal failed, and its remaining stages wait for the next run.
    bool locked = false;
    long copied = 0;   // rows written into the back database
    long heldBack = 0; // front rows the back database did not take: reported, set back to new
    // Per front table, the keys held back by this terminal's stages: the done marking sets
    // their rows back to new first. Card keys held back by the first card stage are passed
    // over by the second, so a run tries and reports each of them once.
    std::map<std::string, HeldKeys> heldBackKeys{};
    // How a stage hashes the keys it has met (keyHash; a test makes keys collide).
    KeyHash hashKey = keyHash;
};

// Copies the new and taken ('*') header rows of front table F into back table B. The back
// rows of a sale are deleted once per stage run, before its first front row is copied
// (the second pass also deletes the sale from POS_MAIN and POS_MAST); its first row is
// inserted when the look-up then finds none, every further row of the sale in the same run
// is inserted beside the rows just written.
//
// The marked rows are read once, a row at a time; the stage keeps a hash of each key it has
// met (8 to 21 bytes a key) and the state of a key's first row beside it. A row whose key's
// hash was met before is left for a second read of the rows, made only when there are such
// rows: there, exactly, a later row of a key met before goes on from its first row's state
// and a row whose hash merely collided has its key deleted before it is copied. So a
// collision never skips a key's delete, and keys of one row each cost one read.
//
// A row the back database does not take (a database error while deleting, looking up or
// inserting it, or the insert refused) fails alone: it is reported ("Timer2..." and the row's
// failure line; on standard error its table, its sale key and why), counted in heldBack, and
// its key is recorded in heldBackKeys[F], so that the done marking sets all the key's rows
// back to new and the next run copies them again; when the delete of a key fails, every row
// of that key is held back so. Any other failure (a lost connection, a lock conflict, the
// front table unreadable, a column missing) ends the stage at that row, sets the failure
// flag and logs; a lock conflict also sets locked. Nothing escapes.
void headerStage(StageContext& context, const CopyStatements& s, Pass pass, const std::string& front,
                 const std::string& back);

// The same for detail rows, keyed by sale and ORD_NO.
void detailStage(StageContext& context, const CopyStatements& s, const std::string& front, const std::string& back);

// The same for the card rows of the front CREDIT_CARD into the back CREDIT_CARD. A card
// row is keyed by its sale and its slip (RECEIPT_NO, APPROVAL_NO, empty and null alike), so
// every slip of a sale paid with several cards is kept, and copying a slip again replaces
// it. Keys already in heldBackKeys[CREDIT_CARD] are passed over. A held slip is named by its
// sale alone: its receipt and approval numbers appear in no log line and no diagnostic.
void cardStage(StageContext& context, const CopyStatements& s);

// The header and detail stages of both passes, in the cycle's order, without the card
// stage and without marking anything done: a terminal's sales and lines copied as a cycle
// copies them, for filling a back database (benchmarks, tests).
void copySales(StageContext& context, const CopyStatements& s);

// The done marking of a front table. When keys of the table were held back, their '*' rows
// are first set back to new ('', which every later run takes again): one read of the
// table's '*' rows with their row keys, and one statement per row of a held key, each
// finding its row by its row key (while the read is open, so the front stays attached).
// Then every '*' row is turned 'Y' by the one plain statement: with one agent at the store,
// exactly the rows its stages copied. No statement's text or cost grows with the rows held
// back. Throws on failure, and turns nothing 'Y' when a held row could not be set back: the
// rows still '*' and those set back are copied again by the next run.
void markDone(StageContext& context, const DoneMarkingStatements& s, const std::string& front);
void markCardsDone(StageContext& context, const DoneMarkingStatements& s);

// A header number column's text as a number: blanks around accepted (and, when trimmed,
// blanks and control characters stripped first); empty text or text that is not a number
// gives 0.
double headerNumber(const std::string& text, bool trimmed);

} // namespace qv::collect
