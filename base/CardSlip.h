#pragma once

// A card payment slip as CREDIT_CARD holds it on a terminal, in the back database and in the
// ERP database alike: its columns, the same names in all three, the sale's date and number
// first.

namespace qv::base {

inline constexpr const char* kCardColumns[] = {
    "SAL_DATE",        "SAL_NO",      "CARD_BANK",     "MCH_NO",      "INV_NO",       "MAN_CODE",
    "CLASS_NO",        "TRANS_TYPE",  "HOST_ID",       "RECEIPT_NO",  "CARD_NO",      "CARD_EXPIRE_DATE",
    "TRANS_AMOUNT",    "TRANS_DATE",  "TRANS_TIME",    "APPROVAL_NO", "REBATE_POINT", "ECR_RESPONSE_CODE",
    "ECR_TERMINAL_ID", "REAL_AMOUNT", "REBATE_AMOUNT", "ORDER_NO",    "RESERVE1",     "RESERVE2",
};

} // namespace qv::base
