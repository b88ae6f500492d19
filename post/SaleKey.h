#pragma once

#include <string>

namespace qv::post {

// The condition that picks the rows of one sale by SAL_DATE and SAL_NO, as the sales stages
// write it into their statements. The stages spell it in four ways, each kept byte for byte:
//   Upper      " WHERE SAL_DATE = '<date>' AND SAL_NO = '<no>'"
//   Lower      " WHERE SAL_DATE = '<date>' and SAL_NO = '<no>'"
//   LowerWide  " WHERE SAL_DATE = '<date>'  and SAL_NO = '<no>'"
//   TwoLines   "WHERE SAL_DATE = '<date>'" CR LF "AND SAL_NO = '<no>'"
// The values go between quotes, their quotes doubled, and are otherwise taken as they are
// (database bytes: no blanks removed).
enum class SaleKeySpelling { Upper, Lower, LowerWide, TwoLines };

std::string saleKeyCondition(SaleKeySpelling spelling, const std::string& saleDate, const std::string& saleNo);

} // namespace qv::post
