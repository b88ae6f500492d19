#pragma once

#include "post/PostingContext.h"

#include "db/Connection.h"
#include "db/Query.h"

#include <string>
#include <vector>

namespace qv::post {

// The card linkage: a set-based statement inside the ERP database that takes no value from
// the run.

// The statement objects of the card linkage.
struct CardLinkageStatements {
    db::Connection& erp; // named when a member stands more than once
    db::Query& cards;    // the linkage and the look-up of members standing more than once
};

// Gives every POS_MASTER header without a card number (null or empty) the CARD_ID of the
// member with its MEMBER_ID, or null when there is none; a header whose card number that
// leaves as it is, byte for byte, is not rewritten.
//
// A member who stands more than once in MEMBER fails the statement; then each header
// without a card number of such a member is reported by its sale,
// "POS_MASTER:<SAL_DATE>:<SAL_NO> 轉ERP失敗..!" (as read; the member's number appears
// neither there nor on standard error), and the statement runs again without those
// headers, which keep their empty card number and are taken again by every later run. Any
// other failure, and a failure of the statement run again, throws.
void linkMemberCards(const PostingContext& c, const CardLinkageStatements& s);

// The lines of the card linkage's first statement, as linkMemberCards runs it.
std::vector<std::string> cardLinkageLines();

// An index of the ERP's POS_MASTER that the first statement finds its headers by, so that
// its cost follows the headers without a card number rather than all headers. The agent
// does not create it: a store's ERP is the store's own.
inline constexpr const char* kCardLinkageIndex =
    "CREATE INDEX POS_MASTER_CARD_LINK ON POS_MASTER COMPUTED BY (IIF(MEMBER_ID IS NULL, CARD_ID, COALESCE(CARD_ID, '')))";

} // namespace qv::post
