#pragma once

#include <string>
#include <string_view>

namespace qv::post {

enum class PassKind { Ordinary, Voided, PointExchange };

// The four tables of one sales pass: source header and detail tables in the back database,
// target header and detail tables in the ERP database.
struct SalesPass {
    PassKind kind;
    const char* sourceHeader;
    const char* sourceDetail;
    const char* targetHeader;
    const char* targetDetail;
};

// The three sales passes, in the order every run takes them.
inline constexpr SalesPass kSalesPasses[] = {
    {PassKind::Ordinary, "POS_MAIN", "POS_MAST", "POS_MASTER", "POS_SUB"},
    {PassKind::Voided, "POS_MAID", "POS_MASD", "POS_MASTERD", "POS_SUBD"},
    {PassKind::PointExchange, "POS_MAIN_CHG", "POS_MAST_CHG", "POSCHANGE_MASTER", "POSCHANGE_SUB"},
};

// Whether a pass leaves the sales already turned into sales orders (POSTOSALE): the
// ordinary and voided passes do; the point-exchange pass asks for a date no sale has.
inline bool checksSalesOrders(PassKind kind)
{
    return kind != PassKind::PointExchange;
}

// The transfer mark of a back table as its posting stage keeps it: a row whose mark (blanks
// trimmed) is not `done`, null included, waits for the next run; the stage marks what it
// takes `taken` and, at its end, `done`.
struct MarkRule {
    const char* column;
    const char* taken;
    const char* done;

    bool waits(bool isNull, std::string_view trimmedMark) const { return isNull || trimmedMark != done; }
    // "<column> IS NULL OR <column> <> '<done>'", the rows a run takes.
    std::string notDone() const
    {
        return std::string(column) + " IS NULL OR " + column + " <> '" + done + "'";
    }
};
// The sales headers of every pass, and POS_COST.
inline constexpr MarkRule kHeaderMarks{"TRAN_CODE", "Wait", "True"};
inline constexpr MarkRule kCostMarks{"TRN_CODE", "Wait", "True"};
// CREDIT_CARD, POS_GIVE and POS_DISROL.
inline constexpr MarkRule kSideRowMarks{"TRN_CODE", "W", "Y"};

// The sale being posted: what header posting hands to the detail posting of the same
// header. Texts are database bytes.
struct Sale {
    std::string headerDate; // the back header's SAL_DATE field text (ROC, unconverted)
    std::string headerNo;   // the back header's SAL_NO field text, untrimmed
    std::string saleDate;   // that date converted to the Gregorian form
    // The back header's SAL_NO trimmed: the sale's number as posted. The detail posting
    // hands back the number its last line carried (postDetails), which the header's later
    // statements take instead.
    std::string saleNo;
    std::string stockId; // STOCK_ID of the sale's machine
};

} // namespace qv::post
