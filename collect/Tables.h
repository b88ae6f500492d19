#pragma once

// The tables of a collection: which front table is copied into which back table in each
// pass, the columns every stage copies, in order, and the columns that key a row. Column
// names match the tables' columns without regard to case.

#include "base/CardSlip.h"

#include <string_view>

namespace qv::collect {

// The transfer mark TRN_CODE of every front table: null or empty is new, kTakenMark is taken
// by a collection that has not finished (the next one takes it again), kCollectedMark is
// copied into the back.
inline constexpr const char* kTakenMark = "*";
inline constexpr const char* kCollectedMark = "Y";
// The front rows a collection takes: new ones and those still taken.
inline constexpr const char* kNotCollected = "TRN_CODE IS NULL OR TRN_CODE = '' OR TRN_CODE = '*'";

// Whether a front row still waits to be collected, by its mark with blanks trimmed.
inline bool waitsForCollection(bool isNull, std::string_view trimmedMark)
{
    return isNull || trimmedMark.empty() || trimmedMark == kTakenMark;
}

// The ordinary sales, then the voided ones.
enum class Pass { First, Second };

// The front and back tables of one pass's header and detail stages (the card stage copies
// CREDIT_CARD into CREDIT_CARD in both passes).
struct PassTables {
    Pass pass;
    const char* frontHeader;
    const char* backHeader;
    const char* frontDetail;
    const char* backDetail;
};

inline constexpr PassTables kPasses[] = {
    {Pass::First, "LOC_MAIN", "POS_MAIN", "LOC_MAST", "POS_MAST"},
    {Pass::Second, "LOC_MAID", "POS_MAID", "LOC_MASD", "POS_MASD"},
};

inline constexpr const char* kCardTable = "CREDIT_CARD";

// How a header column's text reaches the back: as it is, or as a number (headerNumber;
// TrimmedNumber strips blanks and control characters first).
enum class ColumnKind { Text, Number, TrimmedNumber };

struct HeaderColumn {
    const char* front;
    const char* back;
    ColumnKind kind;
};

// The header columns in the order they are copied.
inline constexpr HeaderColumn kHeaderColumns[] = {
    {"SAL_DATE", "SAL_DATE", ColumnKind::Text},
    {"SAL_NO", "SAL_NO", ColumnKind::Text},
    {"MCH_NO", "MCH_NO", ColumnKind::Text},
    {"CO_NO", "CO_NO", ColumnKind::Text},
    {"CO_CODE", "CO_CODE", ColumnKind::Text},
    {"SAL_TIME", "SAL_TIME", ColumnKind::Text},
    {"CST_NO", "CST_NO", ColumnKind::Text},
    {"HU_PER", "HU_PER", ColumnKind::Text},
    {"CLASS_NO", "CLASS_NO", ColumnKind::Text},
    {"MAN_CODE", "MAN_CODE", ColumnKind::Text},
    {"SAL_AMT", "SAL_AMT", ColumnKind::TrimmedNumber},
    {"DisCount", "DisCount", ColumnKind::TrimmedNumber},
    {"Dis_TTT", "Dis_TTT", ColumnKind::TrimmedNumber},
    {"Rel_Sal", "Rel_Sal", ColumnKind::TrimmedNumber},
    {"Cash", "Cash", ColumnKind::TrimmedNumber},
    {"Visa", "Visa", ColumnKind::TrimmedNumber},
    {"DisRol", "DisRol", ColumnKind::TrimmedNumber},
    {"Give", "Give", ColumnKind::TrimmedNumber},
    {"PdcShet", "PdcShet", ColumnKind::TrimmedNumber},
    {"Rel_Rcv", "Rel_Rcv", ColumnKind::TrimmedNumber},
    {"Change", "Change", ColumnKind::TrimmedNumber},
    {"Use_Type", "Use_Type", ColumnKind::Text},
    {"Tab_No", "Tab_No", ColumnKind::Text},
    {"I_POINT", "I_POINT", ColumnKind::Number},
    {"U_POINT", "U_POINT", ColumnKind::Number},
    {"man_Sale", "Man_Sale", ColumnKind::Text},
    {"iCash_Give", "iCash_Give", ColumnKind::TrimmedNumber},
    {"Visa_No", "Visa_No", ColumnKind::Text},
    {"DIS_PER", "DIS_PER", ColumnKind::TrimmedNumber},
    {"VISA_MODE", "VISA_MODE", ColumnKind::Text},
    {"DIS_NO", "DIS_NO", ColumnKind::Text},
    {"DIS_PRICE", "DIS_PRICE", ColumnKind::TrimmedNumber},
    {"cr_flag", "cr_flag", ColumnKind::Text},
    {"ic_card", "ic_card", ColumnKind::Text},
    {"ic_AMT", "ic_amt", ColumnKind::Number},
    {"N_RECAMT", "N_RECAMT", ColumnKind::Number},
    {"POINT_RATE", "POINT_RATE", ColumnKind::Number},
    {"POINT_CASH", "POINT_CASH", ColumnKind::Number},
    {"CONSUMER", "CONSUMER", ColumnKind::Number},
};

// The detail columns in the order they are copied, same names front and back, all as text.
inline constexpr const char* kDetailColumns[] = {
    "SAL_DATE",  "SAL_NO",     "ORD_NO",     "PDC_NO",    "CO_NAME",     "SAL_QTY",   "U_PRICE",
    "PER",       "PER_AMT",    "SAL_CODE",   "V_CODE",    "AMT",         "TASTE",     "TEMP_NO",
    "BAR_CODE",  "BAT_CODE",   "V_BAR_CODE", "V_PDC_NO",  "PAK_QTY",     "ORG_QTY",   "ORG_PRICE",
    "TAX_KIND",  "DIS_PER",    "DIS_AMT",    "TTT_AMT",   "TTT_AMT_N",   "DIS_SHARE", "TTT_SHARE",
    "RDD_PRICE", "TEMPPRODID", "TBAR_CODE",  "BILLID_NO", "ORD_NO_MAIN",
};

// The card columns in the order they are copied, same names front and back, all as text.
using base::kCardColumns;

// The columns that key a row of each stage: a header by its sale, a detail line by its
// sale and ORD_NO, a card row by its sale and its slip.
inline constexpr const char* kHeaderKey[] = {"SAL_DATE", "SAL_NO"};
inline constexpr const char* kDetailKey[] = {"SAL_DATE", "SAL_NO", "ORD_NO"};
inline constexpr const char* kCardKey[] = {"SAL_DATE", "SAL_NO", "RECEIPT_NO", "APPROVAL_NO"};

} // namespace qv::collect
