#include "post/CardLinkage.h"

#include "post/FieldReading.h"

#include "db/Error.h"

#include <string>

namespace qv::post {

namespace {

// Firebird's "multiple rows in singleton select": a sub-select that must give one row gave
// more.
constexpr long kMultipleRowsInSingletonSelect = 335544652;

constexpr const char* kLinkCards =
    "UPDATE POS_MASTER SET CARD_ID = (SELECT CARD_ID FROM MEMBER WHERE MEMBER_ID = POS_MASTER.MEMBER_ID)";

// Keeps of the headers without a card number those whose card number the look-up changes,
// byte for byte (an empty card number does take a member's blank one of another length); a
// header with neither card number nor member keeps its null unread. The look-up of a member
// standing twice still fails the statement; in the statement run again this condition
// follows the filter that leaves such members out.
constexpr const char* kCardChanges =
    "AND NOT (CARD_ID IS NULL AND MEMBER_ID IS NULL) AND CARD_ID || 'x' IS DISTINCT FROM "
    "CAST((SELECT CARD_ID FROM MEMBER WHERE MEMBER_ID = POS_MASTER.MEMBER_ID) AS TYPE OF COLUMN "
    "POS_MASTER.CARD_ID) || 'x'";

bool memberStandsTwice(const db::DbError& e)
{
    return e.code() == kMultipleRowsInSingletonSelect && dynamic_cast<const db::ConnectionLost*>(&e) == nullptr;
}

} // namespace

std::vector<std::string> cardLinkageLines()
{
    // The headers without a card number that the look-up may change: an empty card number
    // whatever the member, a null one of a member. Written as one expression, so that an
    // index on it (kCardLinkageIndex) finds them without reading every header.
    return {kLinkCards, "WHERE IIF(MEMBER_ID IS NULL, CARD_ID, COALESCE(CARD_ID, '')) = '' ", kCardChanges};
}

void linkMemberCards(const PostingContext& c, const CardLinkageStatements& s)
{
    db::Query& query = s.cards;
    try {
        executeLines(query, cardLinkageLines());
        return;
    } catch (const db::DbError& e) {
        if (!memberStandsTwice(e))
            throw;
        c.display.diagnose("POS_MASTER: card linkage failed: " + shown(db::diagnosticText(e)));
    }
    // The headers the statement run again leaves without a card number: those of a member
    // standing more than once, each named by its sale (a member's number names a customer,
    // and stays out of the log and of standard error).
    openLines(query, {"SELECT SAL_DATE, SAL_NO FROM POS_MASTER WHERE (CARD_ID IS NULL OR CARD_ID = '') ",
                      "AND (SELECT COUNT(*) FROM MEMBER WHERE MEMBER_ID = POS_MASTER.MEMBER_ID) > 1 ",
                      "ORDER BY SAL_DATE, SAL_NO"});
    const std::string database = s.erp.database();
    for (; !query.eof(); query.next()) {
        const std::string sale =
            "POS_MASTER:" + shown(fieldText(query.rows(), "SAL_DATE")) + ":" + shown(fieldText(query.rows(), "SAL_NO"));
        c.display.appendLog(sale + " 轉ERP失敗..!");
        c.display.diagnose(sale + ": the sale's member stands more than once in MEMBER of " + database +
                           "; the sale keeps an empty card number");
    }
    executeLines(query, {kLinkCards, "WHERE (CARD_ID IS NULL OR CARD_ID = '') ",
                         "AND (SELECT COUNT(*) FROM MEMBER WHERE MEMBER_ID = POS_MASTER.MEMBER_ID) < 2 ",
                         kCardChanges});
}

} // namespace qv::post
