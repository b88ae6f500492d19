/*
 * Builds the condition from two literals chosen by spelling, with the quoted values set between
 * them.
 */
#include "post/SaleKey.h"

#include "db/SqlText.h"

namespace qv::post {

std::string saleKeyCondition(SaleKeySpelling spelling, const std::string& saleDate, const std::string& saleNo)
{
    const char* opening = " WHERE SAL_DATE = '";
    const char* between = "' AND SAL_NO = '";
    switch (spelling) {
    case SaleKeySpelling::Upper:
        break;
    case SaleKeySpelling::Lower:
        between = "' and SAL_NO = '";
        break;
    case SaleKeySpelling::LowerWide:
        between = "'  and SAL_NO = '";
        break;
    case SaleKeySpelling::TwoLines:
        // No leading blank here, so the statement text before it must end in a blank or line
        // break.
        opening = "WHERE SAL_DATE = '";
        between = "'\r\nAND SAL_NO = '";
        break;
    }
    return opening + db::sqlQuote(saleDate) + between + db::sqlQuote(saleNo) + "'";
}

} // namespace qv::post
