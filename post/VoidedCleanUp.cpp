#include "post/VoidedCleanUp.h"

#include "post/FieldReading.h"

namespace qv::post {

std::vector<std::vector<std::string>> voidedCleanUpLines()
{
    // Driven by POS_MASTERD: each voided sale's rows are found through the sale key of the
    // table they leave, compared as a correlated look-up on the two columns would compare them.
    std::vector<std::vector<std::string>> statements;
    for (const std::string table : {"pos_sub", "pos_master"})
        statements.push_back(
            {"execute block as declare d type of column pos_masterd.sal_date; ",
             "declare n type of column pos_masterd.sal_no; begin ",
             "for select sal_date, sal_no from pos_masterd where sal_date is not null and sal_no is not null ",
             "into :d, :n do delete from " + table + " where sal_date = :d and sal_no = :n; end"});
    return statements;
}

void removeVoidedSales(const CleanUpStatements& s)
{
    for (const std::vector<std::string>& lines : voidedCleanUpLines())
        executeLines(s.removals, lines);
}

} // namespace qv::post
